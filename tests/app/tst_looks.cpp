// Readability of the main window, the ECU Jobs window, a plot window with its streaming dialog, the AI chat,
// a script console and two INPA Engine windows (one running a script) in every look: each text reaches 4.5:1
// against its background and check box outlines 3:1 against their surroundings.
#include "aichat/aichatpanel.h"
#include "app/korvustyle.h"
#include "app/mainwindow.h"
#include "app/qtthemes.h"
#include "app/settingsdialog.h"
#include "app/startup.h"
#include "app/themepalette.h"
#include "base/appsettings.h"
#include "base/colorcontrast.h"
#include "ecu/demodata.h"
#include "ecuui/ecujoblistwindow.h"
#include "inpahost/inparunnerthread.h"
#include "inpawindow/inpaenginewindow.h"
#include "jobs/cjob.h"
#include "llmmock.h"
#include "paintrecorder.h"
#include "plots/basic2dchart.h"
#include "plots/basic2dcharttableview.h"
#include "plots/plotcolors.h"
#include "plots/plotwidget.h"
#include "plots/plotwindow.h"
#include "plots/resulttablemodel.h"
#include "plots/resulttableview.h"
#include "scriptconsole/scriptrunnerwindow.h"
#include "streamingui/streamingdialog.h"
#include "testutil.h"
#include "themedialogdriver.h"
#include "windowscripts.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionTitleBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <qwt_plot_curve.h>
#include <qwt_plot_textlabel.h>
#include <qwt_text.h>

namespace {

using ColorContrast::ratio;

QString describe(const QWidget *w)
{
    QStringList chain;
    for (const QWidget *p = w; p && chain.size() < 4; p = p->parentWidget())
        chain << QStringLiteral("%1#%2").arg(QLatin1String(p->metaObject()->className()), p->objectName());
    return chain.join(QStringLiteral(" < "));
}

// The colour a widget's text is drawn on: its own background where it paints one, else that of
// the nearest ancestor that does.
QColor drawnBackground(const QWidget *w)
{
    for (const QWidget *p = w; p; p = p->parentWidget()) {
        if (p->isWindow() || p->autoFillBackground() || p->testAttribute(Qt::WA_StyledBackground) ||
            qobject_cast<const QAbstractScrollArea *>(p->parentWidget()))
            return p->palette().color(p->backgroundRole());
    }
    return w->palette().color(QPalette::Window);
}

bool showsText(const QWidget *w)
{
    if (const auto *label = qobject_cast<const QLabel *>(w))
        return !label->text().isEmpty();
    if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        return !button->text().isEmpty();
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w) ||
           qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QAbstractItemView *>(w) ||
           qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
           qobject_cast<const QMenuBar *>(w) || w->inherits("QwtScaleWidget") || w->inherits("QwtTextLabel");
}

struct Failure
{
    QStringList lines;
    void check(const QColor &fg, const QColor &bg, double minimum, const QString &what)
    {
        const double r = ratio(fg, bg);
        if (r < minimum)
            lines << QStringLiteral("%1: %2 on %3 = %4").arg(what, fg.name(), bg.name()).arg(r, 0, 'f', 2);
    }
};

// Every text colour ("color:#rrggbb", not background-color or border-color) of a rich text against
// the background it is drawn on.
void checkRichText(const QString &html, const QColor &bg, const QString &what, Failure &f)
{
    static const QRegularExpression colour(QStringLiteral("(?<![\\w-])color:\\s*(#[0-9a-fA-F]{6})"));
    for (auto it = colour.globalMatch(html); it.hasNext();)
        f.check(QColor(it.next().captured(1)), bg, ColorContrast::kText,
                what + QStringLiteral(" (rich text)"));
}

// Largest contrast between the outline of an indicator (its outer two pixel columns and rows) and
// a reference colour.
double outlineContrast(const QImage &image, const QRect &indicator, const QColor &reference)
{
    double best = 1;
    const QPoint c = indicator.center();
    const QPoint samples[] = {{indicator.left(), c.y()},   {indicator.left() + 1, c.y()},
                              {indicator.right(), c.y()},  {indicator.right() - 1, c.y()},
                              {c.x(), indicator.top()},    {c.x(), indicator.top() + 1},
                              {c.x(), indicator.bottom()}, {c.x(), indicator.bottom() - 1}};
    for (const QPoint &p : samples) {
        if (image.rect().contains(p))
            best = std::max(best, ratio(image.pixelColor(p), reference));
    }
    return best;
}

} // namespace

class TestLooks : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<MainWindow> m_window;
    QWidget *m_plot = nullptr;
    InpaEngineWindow *m_inpa = nullptr;
    LlmMock m_llm;

    void chooseInDialog(const QString &theme, const QString &style)
    {
        QVERIFY2(ThemeDialogDriver::choose(
                     this, [this] { m_window->showThemeDialog(); }, theme, style),
                 qPrintable(QStringLiteral("theme '%1' with style '%2'").arg(theme, style)));
    }

    // A look, or a comma-separated sequence of looks applied one after the other as a user can:
    // "default" (the built-in dark look of a fresh start), "theme:<colour theme>" (its palette
    // without a style sheet), "dialog:<colour theme>/<base style>" (chosen in the Themes dialog),
    // or the name of a style sheet of the Themes menu.
    void applyLook(const QString &look)
    {
        for (const QString &step : look.split(QLatin1Char(','))) {
            applyStep(step);
            if (QTest::currentTestFailed())
                return;
        }
    }
    void applyStep(const QString &look)
    {
        if (look == QLatin1String("default")) {
            qApp->setStyleSheet(QString());
            QApplication::setStyle(new KorvuStyle);
            QApplication::setPalette(Startup::darkPalette());
        } else if (look.startsWith(QLatin1String("theme:"))) {
            qApp->setStyleSheet(QString());
            qt_themes::applyTheme(look.mid(6), QString());
        } else if (look.startsWith(QLatin1String("dialog:"))) {
            const QString choice = look.mid(7);
            chooseInDialog(choice.section(QLatin1Char('/'), 0, 0), choice.section(QLatin1Char('/'), 1));
        } else {
            QAction *entry = nullptr;
            for (QAction *action : m_window->findChild<QMenu *>(QStringLiteral("menuThemes_2"))->actions())
                entry = action->text() == look ? action : entry;
            QVERIFY2(entry, qPrintable(look));
            entry->trigger();
            QCOMPARE(qApp->styleSheet(), QString::fromUtf8(TestUtil::readFile(
                                             TestUtil::builtProgram("themes/" + look + ".qss"))));
        }
        // Twice: windows that rebuild their text on a palette change do it in a queued call.
        QApplication::processEvents();
        QApplication::processEvents();
        m_window->repaint();
    }

    QList<QWidget *> shownWidgets() const
    {
        QList<QWidget *> widgets;
        for (QWidget *w : m_window->findChildren<QWidget *>()) {
            if (w->isVisibleTo(m_window.get()) && w->isEnabled())
                widgets << w;
        }
        return widgets;
    }

    // The titles of a sub-window's title bar as it draws them (a shadow drawn under a title is
    // part of it), each checked against the fill drawn under it; the number of titles.
    static int drawnTitles(QMdiSubWindow *sub, Failure &f)
    {
        const int barHeight = sub->contentsRect().top();
        PaintRecorder recorder(sub->size());
        sub->render(&recorder, QPoint(), QRegion(0, 0, sub->width(), barHeight),
                    QWidget::DrawWindowBackground);
        const QList<PaintRecorder::Item> &items = recorder.items();
        const QString what = describe(sub) + QStringLiteral(" '%1'").arg(sub->windowTitle()) +
                             (sub->mdiArea()->activeSubWindow() == sub ? QStringLiteral(" active title")
                                                                       : QStringLiteral(" inactive title"));
        int titles = 0;
        for (int i = 0; i < items.size(); ++i) {
            const PaintRecorder::Item &text = items[i];
            if (!text.text || text.string.trimmed().isEmpty() || text.rect.center().y() > barHeight)
                continue;
            const auto shadowed = [&] {
                for (int j = i + 1; j < items.size(); ++j) {
                    if (items[j].text && items[j].string == text.string &&
                        (items[j].rect.topLeft() - text.rect.topLeft()).manhattanLength() <= 2)
                        return true;
                }
                return false;
            };
            if (shadowed())
                continue;
            ++titles;
            const PaintRecorder::Item *under = nullptr;
            for (int j = i - 1; j >= 0 && !under; --j) {
                const PaintRecorder::Item &fill = items[j];
                if (!fill.text && fill.rect.contains(text.rect.center()) &&
                    std::all_of(fill.colours.begin(), fill.colours.end(),
                                [](const QColor &c) { return c.alpha() == 255; }))
                    under = &fill;
            }
            if (!under) {
                f.lines << what + QStringLiteral(": drawn on no fill");
                continue;
            }
            for (const QColor &bg : under->colours)
                f.check(text.colours.first(), bg, ColorContrast::kText, what);
        }
        return titles;
    }

    // The buttons of a sub-window's title bar as drawn: in the middle of each (inside its bevel or
    // frame) some pixels stand out 3:1 from the colour most of the middle has, the glyph. The
    // number of buttons.
    static int drawnButtons(QMdiSubWindow *sub, Failure &f)
    {
        QStyleOptionTitleBar option;
        option.initFrom(sub);
        option.subControls = QStyle::SC_All;
        option.titleBarFlags = sub->windowFlags();
        option.titleBarState = sub->windowState();
        option.text = sub->windowTitle();
        // Placed as the sub-window places its bar.
        QStyle *style = sub->style();
        const int border = style->styleHint(QStyle::SH_TitleBar_NoBorder, &option, sub) ? 0 : 4;
        option.rect = QRect(border, border, sub->width() - 2 * border,
                            style->pixelMetric(QStyle::PM_TitleBarHeight, &option, sub));
        const QImage bar = sub->grab(QRect(0, 0, sub->width(), sub->contentsRect().top())).toImage();
        const qreal dpr = bar.devicePixelRatio();
        int buttons = 0;
        for (QStyle::SubControl control : {QStyle::SC_TitleBarMinButton, QStyle::SC_TitleBarMaxButton,
                                           QStyle::SC_TitleBarCloseButton, QStyle::SC_TitleBarNormalButton}) {
            const QRect r = style->subControlRect(QStyle::CC_TitleBar, &option, control, sub);
            if (r.width() < 10 || r.height() < 10)
                continue;
            const QRect middle = QRectF(QPointF(r.adjusted(3, 3, -3, -3).topLeft()) * dpr,
                                        QSizeF(r.adjusted(3, 3, -3, -3).size()) * dpr)
                                     .toRect()
                                     .intersected(bar.rect());
            QHash<QRgb, int> counts;
            for (int y = middle.top(); y <= middle.bottom(); ++y) {
                for (int x = middle.left(); x <= middle.right(); ++x)
                    ++counts[bar.pixel(x, y)];
            }
            if (counts.isEmpty())
                continue;
            ++buttons;
            QRgb face = counts.constBegin().key();
            for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
                face = it.value() > counts.value(face) ? it.key() : face;
            int glyph = 0;
            for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
                if (ratio(QColor(it.key()), QColor(face)) >= ColorContrast::kControl)
                    glyph += it.value();
            }
            if (glyph < 4)
                f.lines << QStringLiteral("%1 '%2' %3 title bar button %4: no glyph stands out from %5")
                               .arg(describe(sub), sub->windowTitle(),
                                    sub->mdiArea()->activeSubWindow() == sub ? "active" : "inactive")
                               .arg(int(control))
                               .arg(QColor(face).name());
        }
        return buttons;
    }

    // Where the pixels of region (sub-window coordinates) on the screen differ from a fresh
    // painting of the sub-window; empty when they agree.
    QString screenDiffers(QMdiSubWindow *sub, const QRegion &region) const
    {
        // Rounded corners show what lies behind: only the inside of the bar.
        const QRect inside(6, 2, sub->width() - 12, sub->contentsRect().top() - 4);
        const QImage fresh = sub->grab(QRect(0, 0, sub->width(), sub->contentsRect().top())).toImage();
        const QPoint at = sub->mapTo(m_window.get(), QPoint(0, 0));
        const QImage screen =
            QGuiApplication::primaryScreen()
                ->grabWindow(m_window->winId(), at.x(), at.y(), sub->width(), sub->contentsRect().top())
                .toImage();
        if (screen.isNull() || screen.size() != fresh.size())
            return QString(); // this platform shows no screen
        int compared = 0;
        int differing = 0;
        QPoint first;
        for (const QRect &r : region &inside) {
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    ++compared;
                    const QRgb a = screen.pixel(x, y);
                    const QRgb b = fresh.pixel(x, y);
                    // Blending may differ by a shade; a look's colours by far more.
                    const bool same = std::abs(qRed(a) - qRed(b)) <= 12 &&
                                      std::abs(qGreen(a) - qGreen(b)) <= 12 &&
                                      std::abs(qBlue(a) - qBlue(b)) <= 12;
                    if (!same && differing++ == 0)
                        first = QPoint(x, y);
                }
            }
        }
        if (compared == 0 || differing * 100 <= compared)
            return QString();
        return QStringLiteral("%1 of %2 pixels differ, first at %3,%4: %5 on the screen, %6 now")
            .arg(differing)
            .arg(compared)
            .arg(first.x())
            .arg(first.y())
            .arg(QColor(screen.pixel(first)).name(), QColor(fresh.pixel(first)).name());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"); // never the user's keychain
        QVERIFY(DemoData::write(m_dir.path()));
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath("korvu.ini"));
        QApplication::setStyle(new KorvuStyle);
        QApplication::setPalette(Startup::darkPalette());

        // A relay is configured, over plain TCP: the streaming dialog shows all its parts.
        AppSettings::instance().setValue("streaming", "host", "relay.invalid");
        AppSettings::instance().setValue("streaming", "tls", false);
        m_window = std::make_unique<MainWindow>(QStringList{"korvu", "simulation"});
        m_window->themes().buildThemesMenu(
            QFileInfo(TestUtil::builtProgram("themes/Dark.qss")).absolutePath());
        m_window->resize(1400, 900);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), 30000));
        EcuJobListWindow *ecu = m_window->ecuJobListWindow();
        QTRY_VERIFY_WITH_TIMEOUT(ecu->isEcuListLoaded(), 20000);
        auto *jobs = ecu->findChild<QListWidget *>("listJobs");
        QVERIFY(jobs && jobs->count() > 0);
        // The detail view of a job with typed arguments and results, "(real)" among them.
        auto *detail = ecu->findChild<QTextEdit *>("detailView");
        QVERIFY(detail);
        for (int row = 0; row < jobs->count() && !detail->toPlainText().contains("(real)"); ++row)
            jobs->setCurrentRow(row);
        QVERIFY(detail->toPlainText().contains("(real)"));

        CJob job("D73N57C0", "STATUS_MESSWERTE");
        m_plot = m_window->createPlotWindow(job, Qt::WindowFlags(EcuJobListWindow::kPlotWindowFlags));
        QVERIFY(m_plot);
        m_plot->show();
        // Two results drawn, as a user who ticks them sees.
        auto *plotWindow = qobject_cast<PlotWindow *>(m_plot);
        QVERIFY(plotWindow);
        for (const char *name : {"STAT_A_WERT", "STAT_B_WERT"}) {
            CJobResult r;
            r.name = name;
            r.format = FormatReal;
            r.type = CJobResult::typeForFormat(FormatReal);
            job.addResult(r);
        }
        plotWindow->onNewJobMainThread(job);
        ResultTableModel *model =
            plotWindow->findChild<ResultTableView *>(QStringLiteral("tableView"))->resultModel();
        for (int row = 0; row < 2; ++row)
            model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole);
        for (int i = 1; i <= 2; ++i) {
            CJob run = job;
            run.lastExecMs = QDateTime::currentMSecsSinceEpoch() + 1000 * i;
            run.results[0].valueText = QString::number(i);
            run.results[1].valueText = QString::number(10 * i);
            plotWindow->handleJobResultMainThread(JobPtr::create(run));
        }
        // The streaming dialog with a viewer link and its QR code.
        QVERIFY(QMetaObject::invokeMethod(plotWindow, "on_btnStreaming_clicked"));
        auto *streaming = plotWindow->findChild<StreamingDialog *>();
        QVERIFY(streaming);
        QVERIFY(QMetaObject::invokeMethod(streaming, "onTcpAuthenticated", Q_ARG(QString, "abc123")));
        // The AI chat with models from the mock server (or, without Node, none), its status line,
        // cloud models and welcome text.
        QVERIFY(TestUtil::writeFile(m_dir.filePath("config/ai_cloud_models.txt"), "gpt-oss:120b-cloud\n"));
        QString ollama;
        if (m_llm.start() &&
            m_llm.script(QJsonArray{QJsonObject{
                {"path", "/api/tags"},
                {"json", QJsonObject{{"models", QJsonArray{QJsonObject{{"name", "llama3.1:8b"}},
                                                           QJsonObject{{"name", "qwen3:14b"}}}}}}}})) {
            ollama = m_llm.url();
        } else {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            ollama = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        }
        AppSettings::instance().setValue("ai", "ollamaUrl", ollama);
        m_window->findChild<QAction *>("actionAI_Chat")->trigger();
        QTRY_VERIFY(m_window->findChild<AIChatPanel *>());
        auto *status = m_window->findChild<AIChatPanel *>()->findChild<QLabel *>("statusLabel");
        QTRY_VERIFY(status->text().startsWith("Loaded") || status->text().startsWith("Ollama not reachable"));
        // A conversation with every kind of bubble.
        auto *chat = m_window->findChild<AIChatPanel *>();
        chat->appendMessage("user", "Which faults has <MSD80>?");
        chat->appendToolCall(
            "readFaultCodes", {{"ecu", "MSD80"}},
            {{"ok", true}, {"result", QJsonObject{{"count", 2}, {"codes", QJsonArray{"2A82", "2A87"}}}}});
        chat->appendMessage("system", "Denied: clearFaultCodes() — not permitted");
        chat->appendMessage("assistant",
                            "## Faults\n**Two** faults, *both* stored:\n| Code | Text |\n|---|---|\n"
                            "| 2A82 | VANOS intake |\n| 2A87 | VANOS exhaust |\n- check `STATUS_VANOS`\n"
                            "```\nFS_LESEN_DETAIL\n```\n1. Clear them only when asked");
        chat->appendMessage("error", "Claude invalid_request_error: example");
        // A script console with a line in each of its colours.
        m_window->findChild<QAction *>("actionScripts")->trigger();
        auto *console = m_window->findChild<ScriptRunnerWindow *>();
        QVERIFY(console);
        for (const char *colour :
             {"#aaaaaa", "#99ccff", "#66ff66", "#eeeeee", "#4ec9b0", "#d4d4d4", "#ff6666", "#66b3ff"})
            console->appendOutput(QStringLiteral("line in %1").arg(colour), colour);
        // A 2D chart with its headers, and the settings dialog with its service rows.
        m_window->findChild<QAction *>("actionChart2D")->trigger();
        QVERIFY(m_window->findChild<Basic2DChart *>());
        m_window->findChild<QAction *>("actionSerial_Port_2")->trigger();
        QVERIFY(m_window->settingsDialog());
        // INPA Engine windows: one idle with an input error, one running a script in the simulator.
        QVERIFY(WindowScripts::writeAll(QDir(m_dir.path())));
        for (int i = 0; i < 2; ++i)
            m_window->findChild<QAction *>("actionINPA_Engine")->trigger();
        const QList<InpaEngineWindow *> inpa = m_window->findChildren<InpaEngineWindow *>();
        QCOMPARE(inpa.size(), 2);
        inpa[0]->startButton->click();
        m_inpa = inpa[1];
        m_inpa->ipoPathEdit->setText(m_dir.filePath("loop.ipo"));
        m_inpa->modeCombo->setCurrentIndex(1);
        m_inpa->simJsonEdit->setText(m_dir.filePath("sim.json"));
        m_inpa->startButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_inpa->output->toPlainText().contains("cycle"), 20000);
        QApplication::processEvents();
    }

    void cleanupTestCase()
    {
        m_window.reset();
        QVERIFY(InpaRunnerThread::waitForRetiredThreads(20000));
        qApp->setStyleSheet(QString());
    }

    void sheetLooks_data()
    {
        QTest::addColumn<QString>("look");
        for (const char *look : {"default", "Dark", "Light", "Midnight"})
            QTest::newRow(look) << QString::fromLatin1(look);
    }
    // The style sheets and the colour themes shipped with the program, and every combination the
    // Themes menu and its dialog reach: each colour theme (or none) with each base style, and each
    // of those followed by each style sheet of the menu.
    void looksAndThemes_data()
    {
        sheetLooks_data();
        const QDir shipped(qt_themes::themeSearchPaths().first());
        QStringList themes{QString()};
        for (const QString &file : shipped.entryList({"*.json"}, QDir::Files)) {
            QTest::newRow(qPrintable(file)) << "theme:" + file.chopped(5);
            themes << file.chopped(5);
        }
        QStringList styles{QStringLiteral("default")};
        for (const QString &key : QStyleFactory::keys())
            styles << key.toLower();
        const QStringList sheets{"Dark", "Light", "Midnight"};
        for (const QString &theme : std::as_const(themes)) {
            for (const QString &style : std::as_const(styles)) {
                const QString dialog = QStringLiteral("dialog:%1/%2").arg(theme, style);
                QTest::newRow(qPrintable(dialog)) << dialog;
            }
            // Fusion is the built-in style: the sheets follow the others.
            for (const QString &style : std::as_const(styles)) {
                if (style == QLatin1String("fusion"))
                    continue;
                for (const QString &sheet : sheets) {
                    const QString after = QStringLiteral("dialog:%1/%2,%3").arg(theme, style, sheet);
                    QTest::newRow(qPrintable(after)) << after;
                }
            }
        }
        // One sheet after another over a base style of the dialog.
        if (styles.contains(QLatin1String("windows")))
            QTest::newRow("dialog:korvu-dark/windows,Midnight,Light")
                << "dialog:korvu-dark/windows,Midnight,Light";
        // A sheet replaced by the dialog's choice, or by another sheet of the menu.
        for (const QString &sheet : sheets) {
            QTest::newRow(qPrintable(sheet + ",dialog:/default")) << sheet + ",dialog:/default";
            for (const QString &next : sheets) {
                if (next != sheet)
                    QTest::newRow(qPrintable(sheet + "," + next)) << sheet + "," + next;
            }
        }
    }
    void textContrast_data() { looksAndThemes_data(); }
    void textContrast()
    {
        QFETCH(QString, look);
        applyLook(look);
        Failure f;
        int checked = 0;
        for (QWidget *w : shownWidgets()) {
            if (!showsText(w))
                continue;
            ++checked;
            const QPalette p = w->palette();
            const QString what = describe(w);
            const bool field = qobject_cast<QLineEdit *>(w) || qobject_cast<QTextEdit *>(w) ||
                               qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QAbstractItemView *>(w) ||
                               qobject_cast<QAbstractSpinBox *>(w) ||
                               (qobject_cast<QComboBox *>(w) && static_cast<QComboBox *>(w)->isEditable());
            if (field) {
                f.check(p.color(QPalette::Text), p.color(QPalette::Base), ColorContrast::kText, what);
                f.check(p.color(QPalette::HighlightedText), p.color(QPalette::Highlight),
                        ColorContrast::kText, what + " (selection)");
                f.check(p.color(QPalette::PlaceholderText), p.color(QPalette::Base), ColorContrast::kText,
                        what + " (placeholder)");
                if (auto *view = qobject_cast<QAbstractItemView *>(w); view && view->alternatingRowColors())
                    f.check(p.color(QPalette::Text), p.color(QPalette::AlternateBase), ColorContrast::kText,
                            what + " (alternate row)");
            } else if (qobject_cast<QPushButton *>(w) || qobject_cast<QToolButton *>(w) ||
                       qobject_cast<QComboBox *>(w)) {
                f.check(p.color(QPalette::ButtonText), p.color(QPalette::Button), ColorContrast::kText, what);
            } else {
                f.check(p.color(w->foregroundRole()), drawnBackground(w), ColorContrast::kText, what);
            }
            if (auto *label = qobject_cast<QLabel *>(w); label && Qt::mightBeRichText(label->text()))
                checkRichText(label->text(), drawnBackground(w), what, f);
            if (auto *text = qobject_cast<QTextEdit *>(w)) {
                // Against the page as it is drawn: a sheet's background need not be the palette's.
                const QColor page = text->viewport()->grab().toImage().pixelColor(1, 1);
                checkRichText(text->toHtml(), page, what, f);
            }
        }
        QVERIFY(checked > 10);
        if (qEnvironmentVariableIsSet("KORVU_SHOT")) {
            // The AI chat as it is on the screen.
            QWidget *chat = m_window->findChild<AIChatPanel *>()->parentWidget();
            chat->raise(); // the console is raised below
            QTest::qWait(200);
            const QRect area(chat->mapToGlobal(QPoint(0, 0)), chat->size());
            QGuiApplication::primaryScreen()
                ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                .save(qEnvironmentVariable("KORVU_SHOT") + "-aichat-" + look + ".png");
            auto *providers = chat->findChild<QComboBox *>("providerCombo");
            providers->setCurrentIndex(providers->findData("claude"));
            QTest::qWait(200);
            QGuiApplication::primaryScreen()
                ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                .save(qEnvironmentVariable("KORVU_SHOT") + "-aichat-claude-" + look + ".png");
            providers->setCurrentIndex(providers->findData("ollama"));
            QTest::qWait(200);
            // Its settings dialog.
            QTimer::singleShot(300, this, [look] {
                if (QWidget *dialog = QApplication::activeModalWidget()) {
                    dialog->grab().save(qEnvironmentVariable("KORVU_SHOT") + "-aichat-settings-" + look +
                                        ".png");
                    dialog->close();
                }
            });
            chat->findChild<QPushButton *>("settingsButton")->click();
            QWidget *console = m_window->findChild<ScriptRunnerWindow *>()->parentWidget();
            console->raise();
            QTest::qWait(200);
            const QRect consoleArea(console->mapToGlobal(QPoint(0, 0)), console->size());
            QGuiApplication::primaryScreen()
                ->grabWindow(0, consoleArea.x(), consoleArea.y(), consoleArea.width(), consoleArea.height())
                .save(qEnvironmentVariable("KORVU_SHOT") + "-console-" + look + ".png");
            for (InpaEngineWindow *inpa : m_window->findChildren<InpaEngineWindow *>()) {
                inpa->parentWidget()->raise();
                QTest::qWait(300);
                inpa->parentWidget()->grab().save(qEnvironmentVariable("KORVU_SHOT") + "-inpa-" +
                                                  (inpa == m_inpa ? "running-" : "idle-") + look + ".png");
            }
        }
        QVERIFY2(f.lines.isEmpty(), qPrintable(f.lines.join('\n')));
    }

    // The value label sits where the newest data lands: each colour its text may take stays
    // readable on whatever is under it (its box, or else the canvas and every curve).
    void plotValueLabel_data() { looksAndThemes_data(); }
    void plotValueLabel()
    {
        QFETCH(QString, look);
        applyLook(look);
        const QList<PlotWidget *> plots = m_plot->findChildren<PlotWidget *>();
        QVERIFY(!plots.isEmpty());
        Failure f;
        for (PlotWidget *plot : plots) {
            plot->rebuildValueLabel();
            const QwtText text = plot->valueLabel()->text();
            const QColor canvas = PlotColors::canvas(plot->palette());
            QList<QColor> inks{PlotColors::canvasText(plot->palette())};
            QList<QColor> under;
            for (const QwtPlotItem *item : plot->itemList(QwtPlotItem::Rtti_PlotCurve))
                inks << static_cast<const QwtPlotCurve *>(item)->pen().color();
            const QBrush box = text.backgroundBrush();
            if (box.style() == Qt::SolidPattern && box.color().alpha() == 255)
                under << box.color();
            else
                under << inks.mid(1) << canvas;
            for (const QColor &ink : inks)
                for (const QColor &bg : under)
                    f.check(ink, bg, ColorContrast::kText, describe(plot) + QStringLiteral(" value label"));
        }
        if (qEnvironmentVariableIsSet("KORVU_SHOT"))
            m_plot->grab().save(qEnvironmentVariable("KORVU_SHOT") + QLatin1Char('-') + look +
                                QStringLiteral(".png"));
        QVERIFY2(f.lines.isEmpty(), qPrintable(f.lines.join('\n')));
    }

    // The 2D chart's header texts (blue columns, red rows) on the header as it is drawn.
    void chartHeaders_data() { looksAndThemes_data(); }
    void chartHeaders()
    {
        QFETCH(QString, look);
        applyLook(look);
        Failure f;
        int sections = 0;
        for (Basic2DChartTableView *table : m_window->findChildren<Basic2DChartTableView *>()) {
            if (!table->isVisibleTo(m_window.get()))
                continue;
            for (QHeaderView *header : {table->horizontalHeader(), table->verticalHeader()}) {
                const QImage image = header->grab().toImage();
                const qreal dpr = image.devicePixelRatio();
                for (int i = 0; i < std::min(header->count(), 4); ++i) {
                    const QColor ink = table->model()
                                           ->headerData(i, header->orientation(), Qt::ForegroundRole)
                                           .value<QBrush>()
                                           .color();
                    const int start = header->sectionViewportPosition(i);
                    const QRect section = header->orientation() == Qt::Horizontal
                                              ? QRect(start, 0, header->sectionSize(i), header->height())
                                              : QRect(0, start, header->width(), header->sectionSize(i));
                    ++sections;
                    // Beside the text, near the top and the bottom of the gradient.
                    for (const QPoint &p : {QPoint(section.left() + 3, section.top() + 3),
                                            QPoint(section.left() + 3, section.bottom() - 3)}) {
                        const QPoint pixel = (QPointF(p) * dpr).toPoint();
                        if (image.rect().contains(pixel))
                            f.check(ink, image.pixelColor(pixel), ColorContrast::kText,
                                    describe(header) + QStringLiteral(" section %1").arg(i));
                    }
                }
            }
        }
        QVERIFY(sections > 0);
        QVERIFY2(f.lines.isEmpty(), qPrintable(f.lines.join('\n')));
    }

    // Colours a style sheet gives text directly: every rule's text colour on its background.
    void styleSheetRules_data() { sheetLooks_data(); }
    void styleSheetRules()
    {
        QFETCH(QString, look);
        if (look == QLatin1String("default"))
            QSKIP("no style sheet");
        const QString sheet =
            QString::fromUtf8(TestUtil::readFile(TestUtil::builtProgram("themes/" + look + ".qss")));
        QVERIFY(!sheet.isEmpty());
        qApp->setStyleSheet(QString()); // fitted alone, as the Themes menu does
        const QPalette palette = ThemePalette::fitToStyleSheet(sheet, Startup::darkPalette());
        static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
        static const QRegularExpression comment(QStringLiteral("/\\*.*?\\*/"),
                                                QRegularExpression::DotMatchesEverythingOption);
        Failure f;
        for (auto it = rule.globalMatch(QString(sheet).remove(comment)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString selector = m.captured(1).trimmed();
            if (selector.contains(QLatin1String(":disabled")))
                continue; // disabled text is exempt
            QHash<QString, QColor> values;
            for (const QString &declaration : m.captured(2).split(QLatin1Char(';'))) {
                const int colon = int(declaration.indexOf(QLatin1Char(':')));
                if (colon < 0)
                    continue;
                const QString value = declaration.mid(colon + 1).trimmed();
                const QColor colour(value.section(QLatin1Char(' '), 0, 0));
                if (colour.isValid())
                    values.insert(declaration.left(colon).trimmed(), colour);
            }
            const QColor background = values.value("background", values.value("background-color"));
            if (values.contains("color")) {
                const QColor bg = background.isValid() && background.alpha() > 0
                                      ? background
                                      : palette.color(QPalette::Window);
                f.check(values.value("color"), bg, ColorContrast::kText, selector);
            }
            if (values.contains("selection-color") && values.contains("selection-background-color"))
                f.check(values.value("selection-color"), values.value("selection-background-color"),
                        ColorContrast::kText, selector + " (selection)");
            else if (values.contains("selection-background-color"))
                f.check(palette.color(QPalette::HighlightedText), values.value("selection-background-color"),
                        ColorContrast::kText, selector + " (selection, palette text)");
        }
        QVERIFY2(f.lines.isEmpty(), qPrintable(f.lines.join('\n')));
    }

    // Check boxes of the windows ("Hide jobs with args", "Translate") as drawn, and the check
    // indicators of item views (result table rows): the outline stands out from what is around it.
    void indicatorsAreVisible_data() { looksAndThemes_data(); }
    void indicatorsAreVisible()
    {
        QFETCH(QString, look);
        applyLook(look);
        Failure f;
        int boxes = 0;
        for (QWidget *w : shownWidgets()) {
            auto *box = qobject_cast<QCheckBox *>(w);
            if (!box)
                continue;
            ++boxes;
            const QImage image = box->grab().toImage();
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            const qreal dpr = image.devicePixelRatio();
            const QRectF pixels(QPointF(indicator.topLeft()) * dpr, QSizeF(indicator.size()) * dpr);
            const QColor around = drawnBackground(box);
            const double r = outlineContrast(image, pixels.toRect(), around);
            if (r < ColorContrast::kControl)
                f.lines << QStringLiteral("%1: indicator outline %2 against %3")
                               .arg(describe(box))
                               .arg(r, 0, 'f', 2)
                               .arg(around.name());
        }
        QVERIFY(boxes >= 2);

        // Item-view check indicators, drawn the way the views draw them.
        for (QWidget *w : shownWidgets()) {
            auto *view = qobject_cast<QAbstractItemView *>(w);
            if (!view)
                continue;
            const QColor base = view->palette().color(QPalette::Base);
            QImage image(40, 40, QImage::Format_RGB32);
            image.fill(base);
            {
                QPainter painter(&image);
                QStyleOptionViewItem option;
                option.initFrom(view->viewport());
                option.rect = QRect(12, 12, 16, 16);
                option.state |= QStyle::State_Off | QStyle::State_Enabled;
                view->style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &option, &painter, view);
            }
            // The outline lies on the option rect's edge or just inside it.
            double best = 1;
            for (int inset = 0; inset < 3; ++inset)
                best = std::max(
                    best, outlineContrast(image, QRect(12, 12, 16, 16).adjusted(inset, inset, -inset, -inset),
                                          base));
            if (best < ColorContrast::kControl)
                f.lines << QStringLiteral("%1: item check outline %2 against %3")
                               .arg(describe(view))
                               .arg(best, 0, 'f', 2)
                               .arg(base.name());
        }
        QVERIFY2(f.lines.isEmpty(), qPrintable(f.lines.join('\n')));
    }

    // MDI title bars: Fusion writes the active title in white on a gradient of the fill the style
    // gives it, up to 14 % lighter; the inactive title in the text colour on the window colour.
    // Then the bars as the look draws them, active and inactive, with no window activated since
    // the look changed: each title against the fill under it, and on the screen the bar this look
    // draws, not the one the look before drew.
    void titleBarContrast_data() { looksAndThemes_data(); }
    void titleBarContrast()
    {
        QFETCH(QString, look);
        applyLook(look);
        auto *area = m_window->findChild<QMdiArea *>();
        QVERIFY(area);
        Failure f;
        int bars = 0;
        for (QMdiSubWindow *sub : area->subWindowList()) {
            ++bars;
            const QPalette p = sub->palette();
            const QColor fill = KorvuStyle::activeTitleBackground(p);
            for (const QColor &shade : {fill, fill.lighter(105), fill.lighter(114)})
                f.check(Qt::white, shade, ColorContrast::kText, describe(sub) + " active title");
            f.check(p.color(QPalette::Text), p.color(QPalette::Window), ColorContrast::kText,
                    describe(sub) + " inactive title");
        }
        QVERIFY(bars >= 2);

        int active = 0;
        int inactive = 0;
        int buttons = 0;
        for (QMdiSubWindow *sub : area->subWindowList()) {
            if (!sub->isVisible() || sub->isMaximized())
                continue;
            const int titles = drawnTitles(sub, f);
            (sub == area->activeSubWindow() ? active : inactive) += titles;
            buttons += drawnButtons(sub, f);
        }
        QVERIFY(buttons >= 6);
        QCOMPARE(active, 1);
        QVERIFY(inactive >= 2);

        // Qt draws a sub-window resized in the last 200 ms from colours it kept: what is on the
        // screen once they are let go must be what the look draws.
        QTest::qWait(250);
        const QList<QMdiSubWindow *> stack = area->subWindowList(QMdiArea::StackingOrder);
        for (int i = 0; i < stack.size(); ++i) {
            QMdiSubWindow *sub = stack[i];
            if (!sub->isVisible() || sub->isMaximized())
                continue;
            // The part of the title bar no window in front covers.
            QRegion shown(QRect(sub->pos(), QSize(sub->width(), sub->contentsRect().top())));
            for (int j = i + 1; j < stack.size(); ++j) {
                if (stack[j]->isVisible())
                    shown -= stack[j]->geometry();
            }
            shown &= QRegion(area->viewport()->rect());
            const QString differs = screenDiffers(sub, shown.translated(-sub->pos()));
            if (!differs.isEmpty())
                f.lines << describe(sub) +
                               QStringLiteral(" '%1' title bar on the screen: ").arg(sub->windowTitle()) +
                               differs;
        }
        QVERIFY2(f.lines.isEmpty(), qPrintable(f.lines.join('\n')));
    }

    // The fitted palette keeps every role that is drawn as text readable on the sheet's colours.
    void fittedPaletteRoles_data() { sheetLooks_data(); }
    void fittedPaletteRoles()
    {
        QFETCH(QString, look);
        const QString sheet =
            look == QLatin1String("default")
                ? QString()
                : QString::fromUtf8(TestUtil::readFile(TestUtil::builtProgram("themes/" + look + ".qss")));
        qApp->setStyleSheet(QString()); // fitted alone, as the Themes menu does
        const QPalette p = ThemePalette::fitToStyleSheet(sheet, Startup::darkPalette());
        const QColor base = p.color(QPalette::Base);
        const QColor window = p.color(QPalette::Window);
        Failure f;
        // LinkVisited is left out: no window draws visited links, and the built-in dark palette fixes it.
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::Link, QPalette::PlaceholderText})
            f.check(p.color(role), base, ColorContrast::kText,
                    QStringLiteral("role %1 on Base").arg(int(role)));
        f.check(p.color(QPalette::WindowText), window, ColorContrast::kText, "WindowText on Window");
        f.check(p.color(QPalette::ButtonText), p.color(QPalette::Button), ColorContrast::kText,
                "ButtonText on Button");
        f.check(p.color(QPalette::HighlightedText), p.color(QPalette::Highlight), ColorContrast::kText,
                "HighlightedText on Highlight");
        f.check(p.color(QPalette::ToolTipText), p.color(QPalette::ToolTipBase), ColorContrast::kText,
                "tool tip");
        f.check(KorvuStyle::indicatorOutline(p), base, ColorContrast::kControl, "indicator outline on Base");
        f.check(KorvuStyle::indicatorOutline(p), window, ColorContrast::kControl,
                "indicator outline on Window");
        QVERIFY2(f.lines.isEmpty(), qPrintable(f.lines.join('\n')));
        if (look == QLatin1String("Light"))
            QVERIFY(ColorContrast::luminance(base) > 0.8); // the sheet's white fields reached the palette
    }
};

QTEST_MAIN(TestLooks)
#include "tst_looks.moc"
