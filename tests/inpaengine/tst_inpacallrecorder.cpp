// The call log: counts, the limits that bound memory, cut texts, the snapshot file and its
// failures.
#include "inpaengine/inpacallrecorder.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Gives an empty string when the file is missing or cannot be opened, so a comparison against
// expected text fails cleanly; the content is decoded as UTF-8.
QString readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(f.readAll()) : QString();
}

// The snapshot without its first line (which holds the time).
QString body(const QString &snapshot)
{
    // Takes field 1 onward without the separator before it. For a snapshot of the form header,
    // line break, blank line, "== Calls", the result begins with the blank line's break, which is
    // why every expected body starts with \n.
    return snapshot.section(QLatin1Char('\n'), 1);
}

} // namespace

class TestInpaCallRecorder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

private slots:
    // Each row maps the constructor's seconds argument to the flush period in milliseconds: zero
    // and negative values fall back to 5000, and 2 becomes 2000.
    void flushPeriod_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<qint64>("periodMs");
        QTest::newRow("0 means 5 s") << 0 << qint64(5000);
        QTest::newRow("negative means 5 s") << -3 << qint64(5000);
        QTest::newRow("2 s") << 2 << qint64(2000);
    }

    void flushPeriod()
    {
        QFETCH(int, seconds);
        // The recorder is a temporary that is never flushed, so only the computed period is
        // compared.
        QTEST(InpaCallRecorder("x.log", seconds).flushPeriodMs(), "periodMs");
    }

    void emptySnapshotHasBothHeaders()
    {
        // The folders deep/er do not exist yet, so the flush must create them before it can write.
        const QString path = m_tmp.path() + "/deep/er/empty.log";
        InpaCallRecorder recorder(path, 5);
        QVERIFY(!QFile::exists(path)); // the constructor writes nothing
        recorder.flush();
        const QString text = readFile(path);
        QVERIFY(text.startsWith("# INPA call log  (snapshot "));
        // An empty log is just the two section headers, each preceded by a blank line, with no
        // entries under either.
        QCOMPARE(body(text), QStringLiteral("\n== Calls (external/CALLE + EDIABAS sysfuncs), by count ==\n"
                                            "\n== Path resolutions (requested -> resolved [outcome]) ==\n"));
    }

    void countsAndOrder()
    {
        const QString path = m_tmp.path() + "/calls.log";
        InpaCallRecorder recorder(path, 60);
        // Each recordCall adds one to the function's total and one to the count of its argument
        // text, so identical argument texts share one line.
        recorder.recordCall("kernel32::GetTickCount", "  (none)", true);
        recorder.recordCall("user32::wvsprintfA", "  [0] int=1", true);
        recorder.recordCall("user32::wvsprintfA", "  [0] int=2", true);
        recorder.recordCall("user32::wvsprintfA", "  [0] int=2", false); // latest flag wins
        recorder.recordPath("C:\\A.INI", "/r/A.INI", "sandbox,ini-read");
        recorder.recordPath("C:\\A.INI", "/r/A.INI", "sandbox,ini-read");
        recorder.recordPath("..\\x", "", "denied,fail");
        recorder.flush();
        // Functions come by total, highest first (3 before 1), and argument texts within a
        // function by count (x2 before x1). Each path line counts one requested/resolved/outcome
        // triple, and an empty resolved path leaves two spaces between the arrow and the bracket.
        QCOMPARE(body(readFile(path)),
                 QStringLiteral("\n== Calls (external/CALLE + EDIABAS sysfuncs), by count ==\n"
                                "\nuser32::wvsprintfA   total=3   handled=NO\n"
                                "      [0] int=2   x2\n"
                                "      [0] int=1   x1\n"
                                "\nkernel32::GetTickCount   total=1   handled=yes\n"
                                "      (none)   x1\n"
                                "\n== Path resolutions (requested -> resolved [outcome]) ==\n"
                                "  C:\\A.INI  ->  /r/A.INI  [sandbox,ini-read]   x2\n"
                                "  ..\\x  ->    [denied,fail]   x1\n"));
    }

    void limitsBoundMemory()
    {
        // The period is 600 s, and the test reads snapshotText without ever flushing.
        InpaCallRecorder recorder(m_tmp.path() + "/limits.log", 600);
        // 256 distinct argument texts fill the limit for "f". "257th" and "258th" then share one
        // (...more...) line counted x2, while "7", already known, keeps its own line and rises to
        // x2.
        for (int i = 0; i < 256; ++i)
            recorder.recordCall("f", QString::number(i), true);
        recorder.recordCall("f", "257th", true);
        recorder.recordCall("f", "258th", true);
        recorder.recordCall("f", "7", true); // known before the limit: keeps its own line
        // Of 4001 distinct paths, "0" to "3999" keep their lines, and the 4001st, "4000", is
        // counted in a (...more...) line at x1.
        for (int i = 0; i < 4001; ++i)
            recorder.recordPath(QString::number(i), "r", "direct,exists");
        // A text of 5004 characters is cut to its first 512 characters plus "...", so "tail" never
        // appears.
        recorder.recordCall("g", QString(5000, QLatin1Char('x')) + "tail", true);
        // Cut at a character boundary: one byte and 255 two-byte letters fill 511 of 512 bytes.
        recorder.recordCall("h", "y" + QString(300, QChar(0xE4)), true);
        const QString text = recorder.snapshotText();
        QVERIFY(text.contains("    (...more...)   x2\n"));
        QVERIFY(text.contains("    7   x2\n"));
        QVERIFY(!text.contains("257th"));
        QVERIFY(text.contains("  (...more...)   x1\n"));
        QVERIFY(!text.contains("  4000  ->  r"));
        QVERIFY(text.contains("  3999  ->  r  [direct,exists]   x1\n"));
        QVERIFY(text.contains("    " + QString(512, QLatin1Char('x')) + "...   x1\n"));
        QVERIFY(!text.contains("tail"));
        QVERIFY(text.contains("    y" + QString(255, QChar(0xE4)) + "...   x1\n"));
    }

    void unwritableFolderWarnsAndKeepsCounting()
    {
        // A plain file named blocker makes the directory blocker/sub impossible to create.
        QFile blocker(m_tmp.path() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString path = m_tmp.path() + "/blocker/sub/calls.log";
        InpaCallRecorder recorder(path, 600);
        // Each failed flush logs one warning, so two flushes need two expected messages. The
        // counts stay in memory, which gives a total of 2 after the second record.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^InpaCallRecorder: failed to create directory .*blocker/sub"));
        recorder.recordCall("a", "1", true);
        recorder.flush();
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^InpaCallRecorder: failed to create directory .*blocker/sub"));
        recorder.flush();
        recorder.recordCall("a", "1", true);
        QVERIFY(!QFile::exists(path));
        QVERIFY(recorder.snapshotText().contains("a   total=2   handled=yes"));
    }
};

// Runs the slots under a core application with no GUI.
QTEST_GUILESS_MAIN(TestInpaCallRecorder)
#include "tst_inpacallrecorder.moc"
