// The stand-alone INPA widget: made through its meta type, its start texts, function-key labels
// and their two styles from the menu, the info-box status, keys without a scheduler, and F3 sent to
// a scheduler on the engine's worker thread.
#include "inpaengine/widgets/inpawidget.h"
#include "logcapture.h"
#include "schedulerfixture.h"

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QMetaType>
#include <QPalette>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <atomic>

using namespace IpoFixture;

class TestInpaWidget : public QObject
{
    Q_OBJECT

    static QStringList labels(const Inpa::InpaWidget &w)
    {
        QStringList out;
        for (QLabel *l : w.keyLabels())
            out.append(l->text());
        return out;
    }

private slots:
    void startTexts()
    {
        const QMetaType type = QMetaType::fromName("Inpa::InpaWidget*");
        QVERIFY(type.isValid());
        std::unique_ptr<QObject> made(type.metaObject()->newInstance());
        auto *w = qobject_cast<Inpa::InpaWidget *>(made.get());
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("INPA Runtime"));
        QCOMPARE(w->titleText(), QStringLiteral("INPA - No Script Loaded"));
        QCOMPARE(w->statusText(), QStringLiteral("Ready - Open an .IPO file to begin"));
        QCOMPARE(labels(*w), (QStringList{"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"}));
        QCOMPARE(w->minimumSize(), QSize(900, 600));
    }

    // Menu items label the keys: enabled bold on light grey, disabled and unused keys grey; an
    // info box shows "INFO: " and 60 characters of its title; F5 without a scheduler is logged and
    // dropped.
    void menuInfoAndKeys()
    {
        Inpa::UIProvider ui;
        Inpa::InpaWidget w;
        w.attach(&ui, nullptr);
        ui.setMenu(1);
        ui.setItem(1, QStringLiteral("Start"), true);
        ui.setItem(2, QString(), false);
        ui.setItem(4, QStringLiteral("Off"), false);
        ui.setItem(12, QStringLiteral("Far"), true);
        QCOMPARE(labels(w), (QStringList{"Start", "F2", "F3", "Off", "F5", "F6", "F7", "F8", "F9", "F10"}));
        const QList<QLabel *> keys = w.keyLabels();
        QCOMPARE(keys.at(0)->styleSheet(), Inpa::InpaWidget::keyStyle(true));
        for (int i : {1, 2, 3, 9})
            QCOMPARE(keys.at(i)->styleSheet(), Inpa::InpaWidget::keyStyle(false));
        QVERIFY(Inpa::InpaWidget::keyStyle(true).contains(QStringLiteral("font-weight: bold")));

        ui.showInfo(QString(100, QLatin1Char('x')), QStringLiteral("body"));
        QCOMPARE(w.statusText(), QStringLiteral("INFO: ") + QString(60, QLatin1Char('x')));

        LogCapture log("inpaengine", log4cplus::DEBUG_LOG_LEVEL);
        QTest::keyClick(&w, Qt::Key_F5);
        QCOMPARE(log.matching(QStringLiteral("KeyPress: F5 NOT dispatched (scheduler=0 running=0)")).size(),
                 1);
        QCOMPARE(labels(w).at(4), QStringLiteral("F5"));
        w.attach(nullptr, nullptr);
    }

    // Attached to a scheduler on a worker thread: the menu arrives from there and F3 runs the F3
    // item's block on that thread.
    void keyRunsOnTheEngineThread()
    {
        SchedulerFixture f;
        f.writer.menu(
            SchedulerFixture::block(1, "MENU_1", {}),
            {SchedulerFixture::block(
                1, "F3", f.code().marker().pushText("x").callSystem("setmenutitle").code(), 3, "Three")});
        f.load(true);
        std::atomic<QThread *> ranOn{nullptr};
        f.onEngine([&] {
            f.vm->registerSystemFunction(0, [&ranOn](Inpa::ExecutionContext &ctx, Inpa::VM &) {
                ctx.pop();
                ranOn = QThread::currentThread();
            });
        });
        Inpa::InpaWidget w;
        w.attach(f.ui.get(), f.scheduler.get());
        f.post([&f] { f.scheduler->switchToMenu(1); });
        QTRY_COMPARE(w.keyLabels().at(2)->text(), QStringLiteral("Three"));
        QTest::keyClick(&w, Qt::Key_F3);
        QTRY_VERIFY(ranOn.load());
        QCOMPARE(ranOn.load(), f.thread.get());
        w.attach(nullptr, nullptr);
    }

    // With KORVU_SHOT_DIR set: the widget with a menu, in a dark and a light palette, as PNGs.
    // The widget in a dark and a light palette: title and labels shown, drawn in more than one
    // colour. The pictures are kept when KORVU_SHOT_DIR names a folder.
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("KORVU_SHOT_DIR");
        for (const bool dark : {true, false}) {
            QPalette p;
            p.setColor(QPalette::Window, dark ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xf0, 0xf0, 0xf0));
            p.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
            QApplication::setPalette(p);
            Inpa::UIProvider ui;
            Inpa::InpaWidget w;
            w.attach(&ui, nullptr);
            ui.setTitle(QStringLiteral("Engine control"));
            ui.setScreen(1, true);
            ui.setMenu(1);
            ui.setItem(1, QStringLiteral("Ident"), true);
            ui.setItem(2, QStringLiteral("Faults"), true);
            ui.setItem(5, QStringLiteral("Off"), false);
            ui.setItem(10, QStringLiteral("Exit"), true);
            ui.showInfo(QStringLiteral("Reading the fault memory"), QString());
            w.resize(900, 600);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
            QVERIFY2(w.titleText().contains(QStringLiteral("Engine control")), qPrintable(w.titleText()));
            QCOMPARE(labels(w),
                     (QStringList{"Ident", "Faults", "F3", "F4", "Off", "F6", "F7", "F8", "F9", "Exit"}));
            QCOMPARE(w.statusText(), QStringLiteral("INFO: Reading the fault memory"));
            const QImage shot = w.grab().toImage();
            QCOMPARE(shot.size(), w.size() * shot.devicePixelRatio());
            QSet<QRgb> colours;
            for (int y = 0; y < shot.height() && colours.size() < 3; y += 7)
                for (int x = 0; x < shot.width() && colours.size() < 3; x += 7)
                    colours.insert(shot.pixel(x, y));
            QVERIFY2(colours.size() >= 3, "the widget drew nothing");
            if (!dir.isEmpty())
                QVERIFY(shot.save(dir + (dark ? "/inpawidget-dark.png" : "/inpawidget-light.png")));
            w.attach(nullptr, nullptr);
        }
    }

    // A script's megabyte title or label reaches the widget clipped: every repaint carries it.
    void longTitleClipped()
    {
        Inpa::UIProvider ui;
        Inpa::InpaWidget w;
        w.attach(&ui, nullptr);
        const QString huge(1024 * 1024, QLatin1Char('T'));
        ui.setTitle(huge);
        ui.setMenu(1);
        ui.setItem(1, huge, true);
        QCOMPARE(ui.title.size(), qsizetype(Inpa::UIProvider::kMaxTitleChars));
        QVERIFY(w.titleText().size() <= Inpa::UIProvider::kMaxTitleChars + 64);
        QCOMPARE(labels(w).at(0).size(), qsizetype(Inpa::UIProvider::kMaxLabelChars));
        w.attach(nullptr, nullptr);
    }

    // A script's message box of megabytes shows a title of 256 characters and one screen of text.
    void hugeMessageBoxClipped()
    {
        Inpa::UIProvider ui;
        Inpa::InpaWidget w;
        w.attach(&ui, nullptr);
        QString text;
        for (int i = 0; text.size() < 1024 * 1024; ++i)
            text += QStringLiteral("message line %1\n").arg(i);
        QString title, shown;
        QTimer close;
        connect(&close, &QTimer::timeout, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                shown = box->text();
                box->accept();
            }
        });
        close.start(20);
        emit ui.showMessageBox(QString(1024 * 1024, QLatin1Char('M')), text);
        close.stop();
        QCOMPARE(title.size(), qsizetype(Inpa::UIProvider::kMaxTitleChars));
        QVERIFY(shown.size() <= Inpa::UIProvider::kMaxBoxTextChars);
        QCOMPARE(shown.split(QLatin1Char('\n')).size(), Inpa::UIProvider::kMaxBoxTextLines);
        QVERIFY(text.startsWith(shown));
        w.attach(nullptr, nullptr);
    }
};

QTEST_MAIN(TestInpaWidget)
#include "tst_inpawidget.moc"
