// The Script Console as a user drives it: keys typed into the prompt, the buttons, the output pane
// and the command history kept in the settings across windows.
#include "apidouble.h"
#include "base/appsettings.h"
#include "base/colorcontrast.h"
#include "ecu/prgwriter.h"
#include "ediabas/ediabasapi.h"
#include "jobs/ediabassessionclaim.h"
#include "scriptconsole/historylineedit.h"
#include "scriptconsole/scriptrunnerwindow.h"
#include "scripting/scriptrunner.h"
#include "testutil.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <memory>

namespace {

// The output lines without their "[hh:mm:ss] " stamps.
QStringList outputLines(const ScriptRunnerWindow &w)
{
    // Matches a "[hh:mm:ss] " prefix at the start of a line. Removing it makes the comparisons
    // independent of the clock.
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    // Reads the output pane by its object name, textOutput, and splits its plain text into lines.
    QStringList lines =
        w.findChild<QTextEdit *>(QStringLiteral("textOutput"))->toPlainText().split(QLatin1Char('\n'));
    for (QString &line : lines)
        line.remove(stamp);
    return lines;
}

// The history as saved in the settings: key replHistory in group scripting. The tests compare it
// with the entries joined by newlines.
QString storedHistory()
{
    return AppSettings::instance()
        .value(QStringLiteral("scripting"), QStringLiteral("replHistory"))
        .toString();
}

} // namespace

// Every test gets a freshly opened window and destroys it afterwards. The settings file, the
// current directory and the generated ECU file all live in one temporary directory.
class TestScriptRunnerWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Created in init and reset in cleanup, so no state in the window carries over from one test
    // to the next.
    std::unique_ptr<ScriptRunnerWindow> m_window;

    // The >>> prompt, found by its object name, lineRepl.
    HistoryLineEdit *repl() const
    {
        return m_window->findChild<HistoryLineEdit *>(QStringLiteral("lineRepl"));
    }

    std::unique_ptr<ScriptRunnerWindow> openWindow()
    {
        // The engine reports "Script engine ready." only after the window is shown, so the window
        // is returned only after that line appears.
        auto w = std::make_unique<ScriptRunnerWindow>();
        w->show();
        // QTRY_VERIFY returns from the enclosing function when it fails. It is wrapped in a lambda
        // because openWindow returns a value.
        [&] { QTRY_VERIFY(outputLines(*w).contains(QStringLiteral("Script engine ready."))); }();
        return w;
    }

    // Types a command into the prompt and presses Return; with wait, until the runner answers.
    void submit(const QString &command, bool wait = true)
    {
        // The spies are made before the keys are sent, so an answer that arrives quickly is still
        // counted.
        auto *runner = m_window->findChild<ScriptRunner *>();
        QSignalSpy completed(runner, &ScriptRunner::scriptCompleted);
        QSignalSpy failed(runner, &ScriptRunner::scriptFailed);
        // Focus is set first so the key clicks reach the prompt.
        repl()->setFocus();
        QTest::keyClicks(repl(), command);
        QTest::keyClick(repl(), Qt::Key_Return);
        // A blank command is never run, so waiting for it would time out. Callers pass wait =
        // false for commands that never finish.
        if (wait && !command.trimmed().isEmpty())
            QVERIFY(QTest::qWaitFor([&] { return completed.size() + failed.size() > 0; }, 20000));
    }

    // Returns the lines from the last occurrence of marker to the end, with the marker itself
    // first.
    QStringList linesAfterLast(const QString &marker) const
    {
        const QStringList lines = outputLines(*m_window);
        return lines.mid(lines.lastIndexOf(marker));
    }

private slots:
    void initTestCase()
    {
        // Settings go to a file in the temporary directory. The EDIABAS library path points to the
        // test double, and the current directory moves into the temporary directory.
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }

    // Each test function starts with a window whose engine is ready.
    void init() { m_window = openWindow(); }
    void cleanup() { m_window.reset(); }

    void layoutAndTexts()
    {
        QCOMPARE(m_window->objectName(), QStringLiteral("ScriptRunnerWindow"));
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Script Console"));
        const QStringList lines = outputLines(*m_window);
        // The first five output lines are the greeting, shown before any command runs.
        QCOMPARE(lines.mid(0, 5),
                 QStringList({"Script console ready. Type JavaScript and click Run.",
                              "Quick commands: type into the >>> prompt at the bottom (Up/Down for history).",
                              "Available globals: jobRunner, ecu, scripting",
                              "Try: scripting.listJobs('BMS46DS1') or ecu.getJobDescription('BMS46DS1', "
                              "'STATUS_SINUS')",
                              "Script engine ready."}));
        QCOMPARE(repl()->placeholderText(), QStringLiteral("Run a single command (Up/Down: history)"));
        QVERIFY(repl()->isClearButtonEnabled());
        QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("lblPrompt"))->text(), QStringLiteral(">>>"));
        // The Run, Example, Clear and prompt-run buttons are found by their object names, which
        // later tests use to click them.
        for (const char *name : {"pushButton", "btnExample", "btnClear", "btnReplRun"})
            QVERIFY2(m_window->findChild<QPushButton *>(QString::fromLatin1(name)), name);
        QVERIFY(m_window->findChild<QTextEdit *>(QStringLiteral("textOutput"))->isReadOnly());
        // The editor opens holding the cheat sheet.
        QCOMPARE(m_window->findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"))->toPlainText(),
                 ScriptRunnerWindow::cheatSheet());
    }

    // The cheat sheet: its frame, its four sections with the entries in order, and two statements
    // that run as they stand.
    void cheatSheetStructure()
    {
        const QString sheet = ScriptRunnerWindow::cheatSheet();
        // The sheet ends with a newline. After chopping it off, the sheet splits into exactly 52
        // lines.
        QVERIFY(sheet.endsWith(QLatin1Char('\n')));
        const QStringList lines = sheet.chopped(1).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 52);
        QCOMPARE(lines.mid(0, 4), QStringList({"// Type JavaScript here",
                                               "// Available globals: scripting, jobRunner, ecu, console",
                                               "//", "// ---- scripting (structured JSON API) ----"}));
        // For each global, the method names in the order the sheet must list them.
        const QList<QPair<QString, QStringList>> sections{
            {"scripting",
             {"listJobs", "getJobDef", "listTables", "readTable", "getJobDescription",
              "getAllJobDescriptions", "readEcuDescription", "execJob", "getApiState", "setConfig", "apiInit",
              "apiEnd", "runScript", "runScriptFile", "getSession", "applyConfig", "getCustomJobs",
              "addCustomJob", "deleteCustomJob"}},
            {"jobRunner",
             {"runJob", "runJobAsync", "execJob", "setConfig", "apiState", "apiErrorText", "apiEnd",
              "apiInit"}},
            {"ecu",
             {"listTables", "readTable", "listJobs", "getJobInfos", "getJobDescription",
              "getAllJobDescriptions", "readDescription", "readEcuDescription", "startHeadlessJob",
              "stopHeadlessJob", "getJobResults"}},
            {"console", {"log"}}};
        // Matches a line of the form "// global.method(args)", capturing the global in group 1 and
        // the method in group 2.
        static const QRegularExpression entry(QStringLiteral("^// (\\w+)\\.(\\w+)\\(([^)]*)\\)"));
        for (const auto &[global, methods] : sections) {
            QStringList found;
            for (const QString &line : lines) {
                const QRegularExpressionMatch m = entry.match(line);
                // Only entries of the current global are collected, so every section is checked on
                // its own and must match exactly, in order.
                if (m.hasMatch() && m.captured(1) == global) {
                    found << m.captured(2);
                    // Every entry except console.log and runScriptFile must state its result after
                    // ") -> ".
                    if (global != QLatin1String("console") && m.captured(2) != QLatin1String("runScriptFile"))
                        QVERIFY2(line.contains(QLatin1String(") -> ")), qPrintable(line));
                }
            }
            QCOMPARE(found, methods);
        }
        QVERIFY(lines.contains(QStringLiteral("// ---- jobRunner (low-level EDIABAS) ----")));
        QVERIFY(lines.contains(QStringLiteral("// ---- ecu (ECU / table exploration) ----")));
        QCOMPARE(lines.mid(47, 2),
                 QStringList({"// ---- console ----", "// console.log(msg)  (prints to output panel)"}));
        // The execJob entry must give both result shapes: success, and ok: false with an error.
        QVERIFY(lines.contains(QStringLiteral("// scripting.execJob(ecu, jobName, params?) -> {ok, result: "
                                              "{ecu, jobName, apiState, sets[], setCount}} "
                                              "| {ok: false, error: {...}}")));
        // A blank line at 49 separates the commented reference from two runnable statements at 50
        // and 51.
        QCOMPARE(lines.at(49), QString());
        QVERIFY(lines.at(50).contains(QLatin1String("scripting.listJobs(\"D50M57A0\")")));
        QCOMPARE(lines.at(51), QStringLiteral("console.log(JSON.stringify(r, null, 2));"));
        // Every section but the last is closed by "//".
        for (const QString &header : {QStringLiteral("// ---- jobRunner (low-level EDIABAS) ----"),
                                      QStringLiteral("// ---- ecu (ECU / table exploration) ----"),
                                      QStringLiteral("// ---- console ----")})
            QCOMPARE(lines.at(lines.indexOf(header) - 1), QStringLiteral("//"));
    }

    void promptLines_data()
    {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QStringList>("shown");
        // Each command is echoed as ">>> " plus the command, with its result on the next line. A
        // declaration yields undefined and adds nothing. The quoted text "undefined" and
        // 'Undefined' both differ from undefined itself, so both are shown.
        QTest::newRow("sum") << QStringList{"1+1"} << QStringList{">>> 1+1", "2"};
        QTest::newRow("variable persists")
            << QStringList{"var x=5", "x"} << QStringList{">>> var x=5", ">>> x", "5"};
        QTest::newRow("quoted undefined shows")
            << QStringList{"JSON.stringify('undefined')"}
            << QStringList{">>> JSON.stringify('undefined')", "\"undefined\""};
        QTest::newRow("undefined shows nothing") << QStringList{"var y = 1"} << QStringList{">>> var y = 1"};
        QTest::newRow("capital Undefined shows")
            << QStringList{"'Undefined'"} << QStringList{">>> 'Undefined'", "Undefined"};
        QTest::newRow("markup literal") << QStringList{"console.log('<b>x</b>')"}
                                        << QStringList{">>> console.log('<b>x</b>')", "[JS] <b>x</b>"};
        // The echo shows the command trimmed, so "   2*3  " appears as ">>> 2*3".
        QTest::newRow("trimmed") << QStringList{"   2*3  "} << QStringList{">>> 2*3", "6"};
        QTest::newRow("multi-line result keeps indentation")
            << QStringList{"JSON.stringify({a: 1}, null, 2)"}
            << QStringList{">>> JSON.stringify({a: 1}, null, 2)", "{", "  \"a\": 1", "}"};
        // An error gives two lines: a header, then the line number and the message.
        QTest::newRow("error") << QStringList{"nope()"}
                               << QStringList{">>> nope()", "Script error:",
                                              "Script error at line 1: ReferenceError: nope is not defined"};
    }

    // What follows each command in the pane; a result "undefined" leaves no line.
    void promptLines()
    {
        QFETCH(QStringList, commands);
        QFETCH(QStringList, shown);
        // A console.log before and after the commands brackets their output. The list is taken
        // from the last start marker, so earlier tests' text does not count.
        const QString start = QStringLiteral("[JS] start");
        submit(QStringLiteral("console.log('start')"));
        QTRY_VERIFY(outputLines(*m_window).contains(start));
        for (const QString &c : commands)
            submit(c);
        submit(QStringLiteral("console.log('end')"));
        QTRY_VERIFY(outputLines(*m_window).contains(QStringLiteral("[JS] end")));
        // For "sum" the list is start, ">>> 1+1", "2", the end echo and "[JS] end". mid(1, 5 − 3)
        // keeps the two middle lines.
        QStringList lines = linesAfterLast(start);
        lines = lines.mid(1, lines.size() - 3); // between the markers (and the echo of the last)
        QCOMPARE(lines, shown);
        // Literal markup: the pane holds the tag as text, not bold type.
        const QString html = m_window->findChild<QTextEdit *>(QStringLiteral("textOutput"))->toHtml();
        // Bold weight in the HTML is allowed only for rows whose expected text has no "<b>", so
        // the markup row must show the tag as literal text.
        QVERIFY(!html.contains(QLatin1String("font-weight:700")) ||
                !shown.join(QString()).contains(QLatin1String("<b>")));
    }

    // Long results, errors and console lines show their beginning and how much of the script's
    // text was left out.
    void longLinesShortened_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("shown"); // patterns, matched whole
        // At least 1000 copies of the character, then the count left out. 4194304 is 1 << 22, the
        // length of each generated string.
        const QString cut = QStringLiteral("%1{1000,} \\[\\.\\.\\. \\d+ of 4194304 characters left out\\]");
        QTest::newRow("result") << "'x'.repeat(1 << 22)" << QStringList{cut.arg(QLatin1Char('x'))};
        QTest::newRow("console line") << "console.log('y'.repeat(1 << 22))"
                                      << QStringList{QStringLiteral("\\[JS\\] ") + cut.arg(QLatin1Char('y'))};
        // A thrown string appears after "Uncaught" in the second error line.
        QTest::newRow("error") << "throw 'z'.repeat(1 << 22)"
                               << QStringList{QStringLiteral("Script error:"),
                                              QStringLiteral("Script error at line 1: Uncaught ") +
                                                  cut.arg(QLatin1Char('z'))};
    }

    void longLinesShortened()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, shown);
        submit(command);
        // Waits until the echo is followed by as many lines as expected. The + 1 counts the echo.
        QTRY_COMPARE(linesAfterLast(QStringLiteral(">>> ") + command).size(), shown.size() + 1);
        const QStringList lines = linesAfterLast(QStringLiteral(">>> ") + command).mid(1);
        for (qsizetype i = 0; i < shown.size(); ++i) {
            // anchoredPattern makes each pattern match the whole line, not just part of it.
            QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(shown.at(i)))
                         .match(lines.at(i))
                         .hasMatch(),
                     qPrintable(lines.at(i).left(50) + QStringLiteral(" ... ") + lines.at(i).right(60)));
            // Each shown line is at most MaxShownChars + 5 characters long.
            QVERIFY(lines.at(i).size() <= ScriptRunnerWindow::MaxShownChars + 5);
        }
    }

    void whitespaceIgnored()
    {
        // Blank input is not run, so the pane gains no lines at all.
        const int before = int(outputLines(*m_window).size());
        submit(QStringLiteral("   "));
        // A short wait gives a command that was wrongly run the time to print something.
        QTest::qWait(100);
        QCOMPARE(int(outputLines(*m_window).size()), before);
        // Either no history exists or its newest entry is not blank, so blank input is never
        // stored.
        QVERIFY(repl()->history().isEmpty() || !repl()->history().constLast().trimmed().isEmpty());
    }

    void historyEntries_data()
    {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QStringList>("stored");
        // A repeated command is dropped only when it equals the entry just before it. In A B A,
        // both copies of A stay.
        QTest::newRow("A B A") << QStringList{"1", "2", "1"} << QStringList{"1", "2", "1"};
        QTest::newRow("A twice") << QStringList{"1", "1"} << QStringList{"1"};
    }

    void historyEntries()
    {
        QFETCH(QStringList, commands);
        QFETCH(QStringList, stored);
        // Clearing the history first keeps earlier tests' commands out of both the prompt and the
        // settings.
        repl()->setHistory({});
        for (const QString &c : commands)
            submit(c);
        QCOMPARE(repl()->history(), stored);
        QCOMPARE(storedHistory(), stored.join(QLatin1Char('\n')));
    }

    // 201 commands keep the newest 200, in the settings too; a new console starts with them and
    // Up shows the newest; Down past the newest brings back the half-typed text.
    void historyAcrossWindows()
    {
        repl()->setHistory({});
        // Commands 0 through 200 are entered without waiting for their answers. Of the 201, the
        // oldest ("0") drops out.
        for (int i = 0; i <= 200; ++i) {
            repl()->setText(QStringLiteral("%1").arg(i));
            QTest::keyClick(repl(), Qt::Key_Return);
        }
        QStringList expected;
        for (int i = 1; i <= 200; ++i)
            expected << QString::number(i);
        QCOMPARE(repl()->history(), expected);
        QCOMPARE(storedHistory().split(QLatin1Char('\n')), expected);

        // A saved value with empty entries and a trailing newline. Loading it drops the blanks and
        // keeps old before newest.
        AppSettings::instance().setValue(QStringLiteral("scripting"), QStringLiteral("replHistory"),
                                         QStringLiteral("\n\nold\n\nnewest\n"));
        // The new window reads the history from the settings when it opens.
        m_window.reset();
        m_window = openWindow();
        QCOMPARE(repl()->history(), QStringList({"old", "newest"}));
        // The half-typed text is kept aside, and the first Up replaces it with the newest entry.
        QTest::keyClicks(repl(), QStringLiteral("half"));
        QTest::keyClick(repl(), Qt::Key_Up);
        QCOMPARE(repl()->text(), QStringLiteral("newest"));
        // With two entries, the second Up reaches old and the third stays there.
        QTest::keyClick(repl(), Qt::Key_Up);
        QTest::keyClick(repl(), Qt::Key_Up);
        QCOMPARE(repl()->text(), QStringLiteral("old"));
        // Down goes from old to newest, then back to the half-typed text, and the third Down
        // changes nothing. The cursor sits after the four restored characters.
        QTest::keyClick(repl(), Qt::Key_Down);
        QTest::keyClick(repl(), Qt::Key_Down);
        QTest::keyClick(repl(), Qt::Key_Down);
        QCOMPARE(repl()->text(), QStringLiteral("half"));
        QCOMPARE(repl()->cursorPosition(), 4);
    }

    void upOnEmptyHistory()
    {
        // With no entries, Up leaves the typed text untouched.
        repl()->setHistory({});
        QTest::keyClicks(repl(), QStringLiteral("typed"));
        QTest::keyClick(repl(), Qt::Key_Up);
        QCOMPARE(repl()->text(), QStringLiteral("typed"));
    }

    // The example against the test double and a generated ECU file runs to its end.
    void example()
    {
        // Writes an ECU file with a table of a header row and two data rows, three jobs and an
        // info text, all for the example script to explore.
        PrgWriter prg;
        prg.addTable("MESSWERTETAB", {{"RESULTNAME", "DATENTYP", "EINHEIT", "LNAME"},
                                      {"STAT_A", "real", "rpm", "Speed"},
                                      {"STAT_B", "int", "", "Temp"}});
        prg.addJob("STATUS_MESSWERTBLOCK_LESEN");
        prg.addJob("_JOBS");
        prg.addJob("INFO");
        prg.setInfoText("ECU: D50M57A0 engine\n"
                        "JOBNAME:STATUS_MESSWERTBLOCK_LESEN\nJOBCOMMENT:Measured values\n"
                        "RESULT:STAT_A\nRESULTTYPE:real\nRESULTCOMMENT:Speed\n");
        QVERIFY(prg.write(m_dir.filePath(QStringLiteral("ecu/D50M57A0.prg"))));
        // The double answers _JOBS with one result, JOBNAME, whose value is INFO.
        ApiDoubleScript script;
        ApiDoubleJob jobs;
        jobs.job = "_JOBS";
        jobs.result("JOBNAME", 6, "INFO");
        script.jobs.append(jobs);
        ApiDouble::setScript(script);

        // The Example button loads exampleScript() into the editor, replacing the cheat sheet.
        QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("btnExample")), Qt::LeftButton);
        const QString example =
            m_window->findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"))->toPlainText();
        QCOMPARE(example, ScriptRunnerWindow::exampleScript());
        const QStringList lines = example.split(QLatin1Char('\n'));
        QCOMPARE(lines.mid(0, 3),
                 QStringList({"// ============================================================",
                              "// Example: Korvu JavaScript API Showcase",
                              "// ============================================================"}));
        for (const char *part : {"// Part 1: ScriptingService (structured JSON API)",
                                 "// Part 2: JobRunner (direct EDIABAS control)",
                                 "// Part 3: ECU Exploration (no EDIABAS session needed)"})
            QVERIFY2(lines.contains(QString::fromUtf8(part)), part);

        // pushButton runs the editor's text, and the script's last output line marks that it ran
        // to its end. The wait allows up to 20 s.
        QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("pushButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            outputLines(*m_window).contains(QStringLiteral("[JS] === Example complete ===")), 20000);
        const QStringList shown = linesAfterLast(QStringLiteral("--- Running script ---"));
        QVERIFY2(!shown.contains(QStringLiteral("Script error:")), qPrintable(shown.join(QLatin1Char('\n'))));
        // The job count of 3 and the row count of 2 match the three addJob calls and the two data
        // rows written above.
        for (const char *expected :
             {"[JS] Jobs in D50M57A0: 3", "[JS] Fields: 2", "[JS] execJob state: APIREADY, sets: 2",
              "[JS] First result: JOBNAME", "[JS] EDIABAS session closed.", "[JS] Tables: MESSWERTETAB",
              "[JS] MESSWERTETAB rows: 2", "[JS] Job: STATUS_MESSWERTBLOCK_LESEN",
              "[JS] First result: STAT_A (real) Speed"})
            QVERIFY2(shown.contains(QString::fromUtf8(expected)), expected);
        QCOMPARE(shown.last(), QStringLiteral("[JS] === Example complete ==="));

        // Clear empties the output pane completely.
        QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("btnClear")), Qt::LeftButton);
        QCOMPARE(m_window->findChild<QTextEdit *>(QStringLiteral("textOutput"))->toPlainText(), QString());
    }

    // A script that ends, or is stopped by the time limit, while it holds the EDIABAS session
    // gives it back before its answer arrives (the job runner polls again), and the console says so.
    void sessionGivenBackAtTheEnd_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("timeLimitMs");
        // Each row calls apiInit without apiEnd. The rows end in a normal finish, in an endless
        // loop stopped by a 300 ms limit, and in a thrown error.
        QTest::newRow("ends without apiEnd") << "jobRunner.apiInit(); 1" << 0;
        QTest::newRow("time limit") << "jobRunner.apiInit(); while (true) {}" << 300;
        QTest::newRow("error") << "jobRunner.apiInit(); throw new Error('x')" << 0;
    }

    void sessionGivenBackAtTheEnd()
    {
        QFETCH(QString, code);
        QFETCH(int, timeLimitMs);
        ApiDouble::setScript({});
        // Rows with 0 get a 60 s limit, which a finishing script never reaches.
        QVERIFY(AppSettings::instance().setValue(QStringLiteral("scripting"),
                                                 QStringLiteral("scriptTimeoutMs"),
                                                 timeLimitMs > 0 ? timeLimitMs : 60000));
        auto *runner = m_window->findChild<ScriptRunner *>();
        int answers = 0;
        bool claimedAtAnswer = true;
        // Tying both connections to this local object drops them when the test returns, so the
        // lambda, which captures locals, is not called afterwards.
        QObject context;
        const auto answered = [&] {
            ++answers;
            // Records whether the session was still claimed at the moment the answer arrived. The
            // starting value of true makes a missing answer fail as well.
            claimedAtAnswer = EdiabasSessionClaim::isClaimed();
        };
        connect(runner, &ScriptRunner::scriptCompleted, &context, answered);
        connect(runner, &ScriptRunner::scriptFailed, &context, answered);
        submit(code);
        // Once submit has returned, the limit is taken out of the settings so later tests run
        // without it.
        AppSettings::instance().remove(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"));
        QCOMPARE(answers, 1);
        QVERIFY(!claimedAtAnswer);
        // The double saw exactly one apiInit and one apiEnd, so the session was ended for the
        // script.
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiInit")).size(), 1);
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiEnd")).size(), 1);
        QVERIFY2(outputLines(*m_window).contains(
                     QStringLiteral("[JS] EDIABAS session ended: the script ended without apiEnd(); "
                                    "the job runner polls again")),
                 qPrintable(outputLines(*m_window).join(QLatin1Char('\n'))));

        // With apiEnd of its own nothing more is said.
        submit(QStringLiteral("jobRunner.apiInit(); jobRunner.apiEnd(); 2"));
        QVERIFY(!EdiabasSessionClaim::isClaimed());
        QCOMPARE(outputLines(*m_window).filter(QStringLiteral("EDIABAS session ended")).size(), 1);
    }

    // A script printing without end: menus still open, the pane stays bounded, the limit ends it
    // and the window closes at once.
    void flood()
    {
        // A 3 s limit is what ends the endless printing loop.
        AppSettings::instance().setValue(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"),
                                         3000);
        // No wait, because this command never completes on its own.
        submit(QStringLiteral("for(;;) console.log(1)"), false);
        // Over 2000 lines shows that output reaches the pane while the script is still running.
        QTRY_VERIFY(outputLines(*m_window).size() > 2000);
        QMenu menu;
        menu.addAction(QStringLiteral("Item"));
        QElapsedTimer clock;
        clock.start();
        // A menu must still open while output pours in. The time it took is logged, not asserted.
        menu.popup(m_window->mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY(menu.isVisible());
        QTest::qWait(50);
        qInfo("menu open after %lld ms while the console floods", clock.elapsed());
        menu.close();
        QTRY_VERIFY_WITH_TIMEOUT(outputLines(*m_window).contains(QStringLiteral("Script error:")), 20000);
        // The pane keeps at most MaxOutputLines blocks and drops older lines.
        QVERIFY(m_window->findChild<QTextEdit *>(QStringLiteral("textOutput"))->document()->blockCount() <=
                ScriptRunnerWindow::MaxOutputLines);
        AppSettings::instance().remove(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"));

        // An endless loop without output, so only closing the window ends it. Destroying the
        // window mid-run must return, and the time it takes is logged.
        submit(QStringLiteral("for(;;){}"), false);
        QTest::qWait(100);
        clock.restart();
        m_window.reset();
        qInfo("closed mid-run in %lld ms", clock.elapsed());
    }

    // A runaway command: the console shows that it runs, Stop or Esc ends it at once (the time
    // limit is far away), the state goes back and the next command is answered, in a fresh engine
    // (the console says so) without what earlier commands defined.
    void stopRunaway_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Stop button") << "stop";
        QTest::newRow("Esc in the prompt") << "escape prompt";
        QTest::newRow("Esc in the editor") << "escape editor";
    }

    void stopRunaway()
    {
        QFETCH(QString, how);
        // The 600 s limit cannot fire within the 20 s waits, so only Stop or Esc can end the
        // command.
        AppSettings::instance().setValue(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"),
                                         600000);
        auto *runner = m_window->findChild<ScriptRunner *>();
        auto *stop = m_window->findChild<QPushButton *>(QStringLiteral("btnStop"));
        auto *status = m_window->findChild<QLabel *>(QStringLiteral("lblStatus"));
        QVERIFY(stop && status);
        // Stop is disabled while nothing runs. The idle status text is remembered so the test can
        // check it comes back.
        QVERIFY(!stop->isEnabled());
        const QString idle = status->text();
        // kept is defined before the runaway starts, to show later that the restarted engine no
        // longer has it.
        submit(QStringLiteral("var kept = 1"));
        // The spy starts after the first command has finished, so it counts only the runaway.
        QSignalSpy failed(runner, &ScriptRunner::scriptFailed);

        submit(QStringLiteral("console.log('spinning'); while(true){}"), false);
        QVERIFY(stop->isEnabled());
        // The status switches to a text starting with "Running" as soon as the command is sent.
        QVERIFY2(status->text().startsWith(QStringLiteral("Running")), qPrintable(status->text()));
        QTRY_VERIFY(outputLines(*m_window).contains(QStringLiteral("[JS] spinning")));
        QTest::qWait(50);
        QVERIFY(failed.isEmpty()); // still running

        if (how == QLatin1String("stop")) {
            QTest::mouseClick(stop, Qt::LeftButton);
        } else {
            // Key events reach the focused widget only once the window is active, so the test
            // waits for activation before pressing Esc.
            m_window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
            // The two branches of the conditional have different widget types, so one is cast to
            // QWidget * to give them a common type.
            QWidget *target = how == QLatin1String("escape prompt")
                                  ? static_cast<QWidget *>(repl())
                                  : m_window->findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"));
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Escape);
        }
        // Exactly one failure is reported for the stopped command.
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        QVERIFY2(failed.first().first().toString().startsWith(QStringLiteral("Script stopped (")),
                 qPrintable(failed.first().first().toString()));
        QCOMPARE(status->text(), idle);
        QVERIFY(!stop->isEnabled());
        QVERIFY(outputLines(*m_window).filter(QStringLiteral("Script stopped (")).size() == 1);
        // After a stop the engine is restarted, and the pane says that definitions from before are
        // lost.
        const QString restarted = QStringLiteral(
            "Script engine restarted to free its memory: variables and functions defined before are gone.");
        QTRY_VERIFY_WITH_TIMEOUT(outputLines(*m_window).contains(restarted), 20000);

        submit(QStringLiteral("6 * 7"));
        // The restarted engine answers the next command, so its result is the pane's last line.
        QCOMPARE(outputLines(*m_window).last(), QStringLiteral("42"));
        submit(QStringLiteral("'kept: ' + typeof kept"));
        // typeof reports undefined, which proves that kept did not survive the restart.
        QCOMPARE(outputLines(*m_window).last(), QStringLiteral("kept: undefined"));
        AppSettings::instance().remove(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"));
    }

    // Stop while one command runs and another waits: both end, the waiting one without running.
    void stopDropsWaiting()
    {
        AppSettings::instance().setValue(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"),
                                         600000);
        auto *runner = m_window->findChild<ScriptRunner *>();
        QSignalSpy failed(runner, &ScriptRunner::scriptFailed);
        QSignalSpy busy(runner, &ScriptRunner::busyChanged);
        // The first command prints and then loops forever.
        submit(QStringLiteral("console.log('first'); for(;;){}"), false);
        QTRY_VERIFY(outputLines(*m_window).contains(QStringLiteral("[JS] first")));
        // The second command waits in line behind the first.
        submit(QStringLiteral("console.log('second')"), false);
        QVERIFY(runner->isBusy());
        QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("btnStop")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, 20000);
        // The waiting command fails first, with "Script not run: stopped". The running one fails
        // after it, with "Script stopped (".
        QCOMPARE(failed.at(0).first().toString(), QStringLiteral("Script not run: stopped"));
        QVERIFY(failed.at(1).first().toString().startsWith(QStringLiteral("Script stopped (")));
        QVERIFY(!runner->isBusy());
        // The busy state stays on across the waiting command and turns off once, after both have
        // ended.
        QCOMPARE(busy.size(), 2); // on once, off once
        QVERIFY(!outputLines(*m_window).contains(QStringLiteral("[JS] second")));
        submit(QStringLiteral("'again'"));
        // After the stop the runner is free again and answers the next command.
        QCOMPARE(outputLines(*m_window).last(), QStringLiteral("again"));
        AppSettings::instance().remove(QStringLiteral("scripting"), QStringLiteral("scriptTimeoutMs"));
    }

    // Line colours stay readable on a light pane, also for lines shown before the change.
    void readableColours()
    {
        // A console line and an error give the pane lines in more than one colour before the
        // palette changes.
        submit(QStringLiteral("console.log('c')"));
        submit(QStringLiteral("nope()"));
        QTRY_VERIFY(outputLines(*m_window).contains(QStringLiteral("Script error:")));
        // A light palette: white base, light grey window and black text.
        QPalette light = m_window->palette();
        light.setColor(QPalette::Base, Qt::white);
        light.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));
        light.setColor(QPalette::Text, Qt::black);
        light.setColor(QPalette::WindowText, Qt::black);
        m_window->setPalette(light);
        // Processing events lets the window recolour the lines already in the pane.
        QApplication::processEvents();
        auto *output = m_window->findChild<QTextEdit *>(QStringLiteral("textOutput"));
        int checked = 0;
        // Every text fragment of every block must reach at least ColorContrast::kText against
        // white.
        for (QTextBlock b = output->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it, ++checked)
                QVERIFY2(ColorContrast::ratio(it.fragment().charFormat().foreground().color(), Qt::white) >=
                             ColorContrast::kText,
                         qPrintable(it.fragment().text()));
        // At least seven fragments must be checked, so that an empty pane cannot pass.
        QVERIFY(checked >= 7);
        auto *label = m_window->findChild<QLabel *>(QStringLiteral("lblPrompt"));
        // The >>> label must also stay readable against the new window colour.
        QVERIFY(ColorContrast::ratio(label->palette().color(QPalette::WindowText),
                                     light.color(QPalette::Window)) >= ColorContrast::kText);
    }
};

// QTEST_MAIN creates the QApplication that the window, the widgets and the event processing need.
QTEST_MAIN(TestScriptRunnerWindow)
#include "tst_scriptrunnerwindow.moc"
