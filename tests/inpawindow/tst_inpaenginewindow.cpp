// The INPA Engine window on a real display: its controls and input checks, a script's screen and
// status lines, F-keys for the script while it runs (and the main window's shortcuts otherwise),
// and a close that does not wait for the script.
#include "apidouble.h"
#include "ediabas/ediabasapi.h"
#include "inpahost/inparunnerthread.h"
#include "inpahost/inpasessioncoordinator.h"
#include "inpawindow/inpaenginewindow.h"
#include "logcapture.h"
#include "windowscripts.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Holds every message text logged while collectMessages is installed; freshWindow clears it first,
// so only messages from building and exposing one window are counted.
QStringList g_messages;

// Ignores the type and context and keeps the text, so a test can search the messages afterwards.
void collectMessages(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_messages << text;
}

// The menu the looping fixture shows. isFrame compares the 32nd line to it exactly, so a frame
// with any other menu is rejected.
const QString MenuLine = QStringLiteral("-- Menu: [1] Ident [5] Five --");

// The screen part of a frame: the title line, 30 rows of 80 characters and the menu line.
bool isFrame(const QString &text, const QString &title)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    // With title "F1" the first line must be "== F1 ==", so a frame only matches once the script
    // has set that title.
    if (lines.size() < 33 || lines.first() != QStringLiteral("== %1 ==").arg(title) ||
        lines.at(31) != MenuLine)
        return false;
    // Rows sit at indexes 1 to 30; each must be exactly 80 characters, padding included.
    for (int i = 1; i <= 30; ++i)
        if (lines.at(i).size() != 80)
            return false;
    return true;
}

} // namespace

// m_dir holds the scripts written in initTestCase, and path() resolves file names inside it.
class TestInpaEngineWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Calls a slot by name with one QString argument, so a test can feed frames and status
    // messages without a script. A failed QVERIFY here returns only from this helper.
    static void invoke(InpaEngineWindow &w, const char *slot, const QString &text)
    {
        QVERIFY(QMetaObject::invokeMethod(&w, slot, Q_ARG(QString, text)));
    }

    // Starts the looping script in Simulator mode by the keyboard and the Start button, and waits
    // for its first frame.
    static void startSimulator(InpaEngineWindow &w, const QString &ipo, const QString &json)
    {
        QTest::keyClicks(w.ipoPathEdit, ipo);
        // Index 1 is Simulator. It is set before the JSON is typed because the JSON field is
        // disabled in Real mode.
        w.modeCombo->setCurrentIndex(1);
        QTest::keyClicks(w.simJsonEdit, json);
        QTest::mouseClick(w.startButton, Qt::LeftButton);
    }

    static bool startLoop(InpaEngineWindow &w, const QString &ipo, const QString &json)
    {
        startSimulator(w, ipo, json);
        // Returns false after 20 s without a full "title" frame, so callers can print the output
        // on failure.
        return QTest::qWaitFor([&w] { return isFrame(w.output->toPlainText(), QStringLiteral("title")); },
                               20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(WindowScripts::writeAll(QDir(m_dir.path())));
        // Points the EDIABAS library at the API double, so a Real-mode start loads the double.
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
    }

    // Waits for runner threads whose windows are already gone, so a script still ending
    // (closeWhileLooping) cannot run into the next test.
    void cleanup() { QVERIFY(InpaRunnerThread::waitForRetiredThreads(20000)); }

    // Every new window: empty paths, Real, JSON field off, Start on, Stop off; a fixed-width
    // 10 point output whose missing Consolas costs no warning.
    void freshWindow()
    {
        g_messages.clear();
        // The collector is installed only around construction and exposure. The previous handler
        // is restored before any QVERIFY, because a failed check returns at once and would leave
        // the collector installed.
        const QtMessageHandler previous = qInstallMessageHandler(collectMessages);
        auto w = std::make_unique<InpaEngineWindow>();
        w->show();
        const bool exposed = QTest::qWaitForWindowExposed(w.get(), 30000);
        qInstallMessageHandler(previous);
        QVERIFY(exposed);
        QVERIFY2(g_messages.filter(QStringLiteral("Consolas")).isEmpty(), qPrintable(g_messages.join('\n')));

        QCOMPARE(w->windowTitle(), QStringLiteral("INPA Engine (Phase 1 Test)"));
        QVERIFY(w->width() >= 700 && w->height() >= 500);
        QCOMPARE(w->focusPolicy(), Qt::StrongFocus);
        QVERIFY(w->ipoPathEdit->text().isEmpty());
        QCOMPARE(w->ipoPathEdit->placeholderText(), QStringLiteral("Path to .ipo file ..."));
        QCOMPARE(w->modeCombo->count(), 2);
        QCOMPARE(w->modeCombo->itemText(0), QStringLiteral("Real"));
        QCOMPARE(w->modeCombo->itemText(1), QStringLiteral("Simulator"));
        QCOMPARE(w->modeCombo->currentIndex(), 0);
        QVERIFY(w->simJsonEdit->text().isEmpty());
        QCOMPARE(w->simJsonEdit->placeholderText(), QStringLiteral("Simulator JSON (e.g. MSD80.json) ..."));
        QVERIFY(!w->simJsonEdit->isEnabled());
        QVERIFY(!w->browseJsonButton->isEnabled());
        QCOMPARE(w->browseJsonButton->text(), QStringLiteral("Browse JSON..."));
        QVERIFY(w->startButton->isEnabled());
        QVERIFY(!w->stopButton->isEnabled());
        QVERIFY(w->output->isReadOnly());
        QCOMPARE(w->output->focusPolicy(), Qt::NoFocus);
        // QFontInfo describes the font actually resolved, so the fixed-pitch check also holds when
        // Consolas is missing and another font is used.
        const QFontInfo font(w->output->font());
        QVERIFY(font.fixedPitch());
        QCOMPARE(w->output->font().pointSize(), 10);
    }

    // The window's own input checks; Real mode needs no JSON.
    void startChecks_data()
    {
        QTest::addColumn<QString>("ipo");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("started");
        // A path of spaces counts as no path: an error line appears and nothing starts.
        QTest::newRow("blank path") << QStringLiteral("   ") << 0
                                    << QStringLiteral("[error] No IPO path specified.\n") << false;
        QTest::newRow("Simulator, JSON empty")
            << QStringLiteral("loop.ipo") << 1
            << QStringLiteral("[error] Simulator mode selected but no JSON specified.\n") << false;
        // Real mode starts even though two spaces go to the JSON field; the Simulator row shows
        // that those spaces count as no JSON.
        QTest::newRow("Real, JSON empty") << QStringLiteral("loop.ipo") << 0 << QString() << true;
    }

    void startChecks()
    {
        QFETCH(QString, ipo);
        QFETCH(int, mode);
        QFETCH(QString, output);
        QFETCH(bool, started);
        InpaEngineWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        // Only the "loop.ipo" row is resolved to the written script; the other paths are typed as
        // given.
        QTest::keyClicks(w.ipoPathEdit, ipo == QStringLiteral("loop.ipo") ? path("loop.ipo") : ipo);
        w.modeCombo->setCurrentIndex(mode);
        QTest::keyClicks(w.simJsonEdit, QStringLiteral("  "));
        QTest::mouseClick(w.startButton, Qt::LeftButton);
        // Compared exactly: a successful start writes nothing to the output before the click
        // returns.
        QCOMPARE(w.output->toPlainText(), output);
        QCOMPARE(w.coordinator()->isRunning(), started);
        // A runner thread exists exactly when the start succeeded.
        QCOMPARE(w.coordinator()->runnerThread() != nullptr, started);
        QCOMPARE(w.startButton->isEnabled(), !started);
        QCOMPARE(w.stopButton->isEnabled(), started);
        if (started)
            QCOMPARE(w.coordinator()->mode(), 0);
    }

    // Leaving Simulator disables the JSON controls but keeps the typed text for a later switch
    // back.
    void backToReal()
    {
        InpaEngineWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        w.modeCombo->setCurrentIndex(1);
        QVERIFY(w.simJsonEdit->isEnabled());
        QVERIFY(w.browseJsonButton->isEnabled());
        QTest::keyClicks(w.simJsonEdit, QStringLiteral("MSD80.json"));
        w.modeCombo->setCurrentIndex(0);
        QVERIFY(!w.simJsonEdit->isEnabled());
        QVERIFY(!w.browseJsonButton->isEnabled());
        QCOMPARE(w.simJsonEdit->text(), QStringLiteral("MSD80.json"));
    }

    // The fixture in Simulator mode: its status lines, then its screen; running state; keys.
    void runFixture()
    {
        LogCapture log("inpaengine");
        InpaEngineWindow w;
        // Holds the output as it stands each time the coordinator emits a status message. A later
        // frame replaces status lines, so the running line should appear in one snapshot only.
        QStringList shown; // the output right after each status line
        connect(w.coordinator(), &InpaSessionCoordinator::statusMessage, this,
                [&] { shown << w.output->toPlainText(); });
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w, 30000));
        QVERIFY2(startLoop(w, path("loop.ipo"), path("sim.json")), qPrintable(w.output->toPlainText()));
        QVERIFY2(shown.filter(QStringLiteral("[INPA running]\n")).size() == 1, qPrintable(shown.join('|')));
        // The screen's first pass comes in a later frame than the title.
        QTRY_VERIFY2_WITH_TIMEOUT(isFrame(w.output->toPlainText(), QStringLiteral("title")) &&
                                      w.output->toPlainText().contains(QStringLiteral("cycle")),
                                  qPrintable(w.output->toPlainText()), 20000);
        // The whole screen and a status line fit without scrolling.
        invoke(w, "onStatusMessage", QStringLiteral("INPA x"));
        // Maximum 0 on both bars means the title, 30 rows, the menu and a status line fit without
        // scrolling.
        QCOMPARE(w.output->verticalScrollBar()->maximum(), 0);
        QCOMPARE(w.output->horizontalScrollBar()->maximum(), 0);
        QVERIFY(!w.startButton->isEnabled());
        QVERIFY(w.stopButton->isEnabled());
        // The window itself holds focus, so the F-keys below reach it rather than the read-only
        // output.
        QVERIFY(w.hasFocus());

        // Shift+F3 reaches the script as 13 and F1 as 1; F11 produces no sendFKey line at all.
        QTest::keyClick(&w, Qt::Key_F3, Qt::ShiftModifier);
        QTest::keyClick(&w, Qt::Key_F11);
        QTest::keyClick(&w, Qt::Key_F1);
        QCOMPARE(log.matching(QStringLiteral("F-key pressed")),
                 (QStringList{"F-key pressed -> sendFKey(13)", "F-key pressed -> sendFKey(1)"}));
        // The fixture reacts to F1 with a frame titled "F1", which shows the key reached the
        // running script.
        QTRY_VERIFY_WITH_TIMEOUT(isFrame(w.output->toPlainText(), QStringLiteral("F1")), 20000);

        // The spy is made before Stop is clicked so the finish signal cannot be missed.
        QSignalSpy finished(w.coordinator(), &InpaSessionCoordinator::scriptFinished);
        QTest::mouseClick(w.stopButton, Qt::LeftButton);
        QVERIFY(finished.wait(20000));
        QVERIFY(w.startButton->isEnabled());
        QVERIFY(!w.stopButton->isEnabled());
        QVERIFY(w.output->toPlainText().endsWith(QStringLiteral("[INPA stopped]\n")));
    }

    void loadFailure()
    {
        InpaEngineWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        const QString missing = path("missing.ipo");
        QSignalSpy finished(w.coordinator(), &InpaSessionCoordinator::scriptFinished);
        // A missing file still gets through the window's checks; the failure arrives later as a
        // status line, followed by scriptFinished.
        startSimulator(w, missing, path("sim.json"));
        QVERIFY(finished.wait(20000));
        QVERIFY2(w.output->toPlainText().contains(
                     QStringLiteral("[INPA load failed: Cannot open file: %1]\n").arg(missing)),
                 qPrintable(w.output->toPlainText()));
        // After a failed load the buttons return to the idle state.
        QVERIFY(w.startButton->isEnabled());
        QVERIFY(!w.stopButton->isEnabled());
        QVERIFY(!w.coordinator()->isRunning());
    }

    // Status lines go below the frame; the next frame replaces them. A flood of them keeps the
    // frame and the newest lines only.
    void statusLinesBelowFrame()
    {
        InpaEngineWindow w;
        const QString first =
            QStringLiteral("== one ==\n") + QString(80, QLatin1Char('a')) + QLatin1Char('\n');
        const QString second =
            QStringLiteral("== two ==\n") + QString(80, QLatin1Char('b')) + QLatin1Char('\n');
        invoke(w, "onFrameReady", first);
        invoke(w, "onStatusMessage", QStringLiteral("INPA error: x"));
        // A status line is wrapped in brackets and placed after the frame.
        QCOMPARE(w.output->toPlainText(), first + QStringLiteral("[INPA error: x]\n"));
        invoke(w, "onFrameReady", second);
        QCOMPARE(w.output->toPlainText(), second);

        // With flood at three times MaxStatusLines, only the newest MaxStatusLines lines remain,
        // numbered 2·Max to 3·Max−1. The line count is the title, one row, those lines, and the
        // empty entry after the final newline.
        const int flood = 3 * InpaEngineWindow::MaxStatusLines;
        for (int i = 0; i < flood; ++i)
            invoke(w, "onStatusMessage", QStringLiteral("INPA error: %1").arg(i));
        const QStringList lines = w.output->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2 + InpaEngineWindow::MaxStatusLines + 1);
        QVERIFY(w.output->toPlainText().startsWith(second));
        QCOMPARE(lines.at(2),
                 QStringLiteral("[INPA error: %1]").arg(flood - InpaEngineWindow::MaxStatusLines));
        QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("[INPA error: %1]").arg(flood - 1));
    }

    // F5 is a shortcut of the main window while no script runs, the script's key while one does.
    void functionKeysAgainstShortcuts()
    {
        LogCapture log("inpaengine");
        QMainWindow main;
        // The main window owns the engine window once it is set as the central widget.
        auto *window = new InpaEngineWindow;
        main.setCentralWidget(window);
        auto *action = new QAction(&main);
        action->setShortcut(Qt::Key_F5);
        main.addAction(action);
        QSignalSpy fired(action, &QAction::triggered);
        main.show();
        main.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&main, 30000));

        window->setFocus();
        // With no script running, F5 fires the main window's action and is not sent to a script.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        QCOMPARE(fired.size(), 1);
        QVERIFY(log.matching(QStringLiteral("sendFKey(5)")).isEmpty());

        QVERIFY(startLoop(*window, path("loop.ipo"), path("sim.json")));
        // Starting by mouse click leaves focus on the engine window, so the next F5 goes to it.
        QCOMPARE(QApplication::focusWidget(), window);
        QTest::keyClick(window, Qt::Key_F5);
        // While the script runs, F5 goes to the script and the action count stays at 1.
        QCOMPARE(fired.size(), 1);
        QCOMPARE(log.matching(QStringLiteral("sendFKey(5)")).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(isFrame(window->output->toPlainText(), QStringLiteral("F5")), 20000);
    }

    // The window goes at once; the script and the thread end behind it.
    void closeWhileLooping()
    {
        LogCapture log("inpaengine");
        QPointer<InpaEngineWindow> w = new InpaEngineWindow;
        // The window deletes itself on close. The QPointer turns null once that deletion happens.
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
        QVERIFY(startLoop(*w, path("loop.ipo"), path("sim.json")));
        w->close();
        // Runs the pending deferred deletes now, so the null check shows the window was destroyed
        // without waiting for the script.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w.isNull());
        // The script keeps running until the runner logs its end. The teardown line shows the
        // script was ended rather than left running.
        QTRY_VERIFY_WITH_TIMEOUT(!log.matching(QStringLiteral("run() finished")).isEmpty(), 20000);
        QVERIFY(!log.matching(QStringLiteral("tearing down script")).isEmpty());
    }
};

// A full QApplication is needed because these tests create and show widgets.
QTEST_MAIN(TestInpaEngineWindow)
#include "tst_inpaenginewindow.moc"
