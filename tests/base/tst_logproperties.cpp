// A log4cplus.properties of the user's replaces the default output: its appenders, with layouts of
// any kind, still write each message as one line.
#include "base/klog.h"
#include "base/runtimelogcontroller.h"
#include "testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// log4cplus is process-wide: this test owns its configuration from initTestCase on.
class TestLogProperties : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // The lines of a log file that hold text.
    QByteArrayList linesWith(const char *name, const QByteArray &text) const
    {
        QByteArrayList lines;
        for (const QByteArray &line : TestUtil::readFile(m_dir.filePath(name)).split('\n')) {
            if (line.contains(text))
                lines.append(line);
        }
        return lines;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Converts to native separators and then turns every backslash into a slash, so the three
        // file paths written into the properties text below hold only forward slashes on any
        // platform.
        const QString root = QDir::toNativeSeparators(m_dir.path()).replace('\\', '/');
        // The root logger sends WARN and above to P and S, and "runner" also gets A, an
        // asynchronous appender wrapping a third file. Since the runner logger does not turn off
        // additivity, one runner message reaches all three files. Each layout puts its own fixed
        // text around %m, and the test matches that text: "[runner] … <end>", "WARN - …" and
        // "runner <> - …".
        const QByteArray properties = "log4cplus.rootLogger=WARN, P, S\n"
                                      "log4cplus.logger.runner=WARN, A\n"
                                      "log4cplus.appender.P=log4cplus::FileAppender\n"
                                      "log4cplus.appender.P.File=" +
                                      root.toUtf8() +
                                      "/pattern.log\n"
                                      "log4cplus.appender.P.ImmediateFlush=true\n"
                                      "log4cplus.appender.P.layout=log4cplus::PatternLayout\n"
                                      "log4cplus.appender.P.layout.ConversionPattern=[%c] %m <end>%n\n"
                                      "log4cplus.appender.S=log4cplus::FileAppender\n"
                                      "log4cplus.appender.S.File=" +
                                      root.toUtf8() +
                                      "/simple.log\n"
                                      "log4cplus.appender.S.ImmediateFlush=true\n"
                                      "log4cplus.appender.S.layout=log4cplus::SimpleLayout\n"
                                      "log4cplus.appender.A=log4cplus::AsyncAppender\n"
                                      "log4cplus.appender.A.Appender=log4cplus::FileAppender\n"
                                      "log4cplus.appender.A.Appender.File=" +
                                      root.toUtf8() +
                                      "/async.log\n"
                                      "log4cplus.appender.A.Appender.ImmediateFlush=true\n"
                                      "log4cplus.appender.A.Appender.layout=log4cplus::TTCCLayout\n";
        // The properties file goes into the directory that init is then given, so init finds it
        // there.
        QVERIFY(TestUtil::writeFile(m_dir.filePath("log4cplus.properties"), properties));
        RuntimeLogController &c = RuntimeLogController::instance();
        c.setDirectory(m_dir.path());
        c.init();
        // An empty log file path shows that init set up no korvu.log of its own once it found a
        // user properties file.
        QVERIFY(c.logFilePath().isEmpty()); // no default output
    }

    void oneLineInEveryLayout_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("written");
        // The text is shaped like the start of a log entry. If a break got through unescaped, it
        // would begin a line of its own, which the last loop of the test catches.
        const QByteArray forged = "2026-12-15 01:00:00,000 [0x1] FORGED ERROR main: token=abc";
        QTest::newRow("line feed") << "a\n" + forged << "a\\n" + forged;
        QTest::newRow("carriage return") << "a\r" + forged << "a\\r" + forged;
        // The two-byte and three-byte line separators and the encoded lone surrogate each become a
        // single "?", not one per byte.
        QTest::newRow("line separator U+2028") << "a\xe2\x80\xa8" + forged << "a?" + forged;
        QTest::newRow("next line U+0085") << "a\xc2\x85" + forged << "a?" + forged;
        QTest::newRow("lone surrogate") << "a\xed\xa0\x80" + forged << "a?" + forged;
        QTest::newRow("plain") << QByteArray("queue has 3 jobs") << QByteArray("queue has 3 jobs");
    }
    void oneLineInEveryLayout()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, written);
        // Hex-encoding the data tag keeps the marker ASCII and different for each row, so lines
        // from earlier rows in the same files never match.
        const QByteArray marker = "row-" + QByteArray(QTest::currentDataTag()).toHex() + ": ";
        KLOG_WARN("runner", "%s%s", marker.constData(), message.constData());
        const QByteArray expected = marker + written;
        // The root's appenders, and the one the "runner" logger has inside an asynchronous one.
        const QList<std::pair<const char *, QByteArray>> files = {
            {"pattern.log", "[runner] " + expected + " <end>"},
            {"simple.log", "WARN - " + expected},
            {"async.log", "runner <> - " + expected}};
        for (const auto &[name, ending] : files) {
            // The asynchronous appender writes on another thread, so this polls until the marker
            // shows up in each file, then reads the file once more.
            QTRY_VERIFY2(!linesWith(name, marker).isEmpty(), name);
            const QByteArrayList hits = linesWith(name, marker);
            // Exactly one hit means the message was delivered once. The endsWith check then proves
            // that the escaped text is followed by the layout's own ending on that same line.
            QCOMPARE(hits.size(), 1);
            QVERIFY2(hits.first().endsWith(ending), hits.first().constData());
            // Any line holding the forged text must not begin with the forged timestamp, because
            // that would mean a break split the message.
            for (const QByteArray &line : linesWith(name, "FORGED"))
                QVERIFY2(!line.startsWith("2026-12-15 01:00:00,000 [0x1]"), line.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestLogProperties)
#include "tst_logproperties.moc"
