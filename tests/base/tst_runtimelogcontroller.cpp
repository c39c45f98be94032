/*
 * Checks the default korvu.log output: the line format, escaping of each message onto one line,
 * default levels per category, categories raised at runtime, the fallback chosen when the file
 * cannot be written, and the size cap with rollover. initTestCase points the process-wide
 * controller at a temporary directory with a 256 KiB cap and three backups. The later slots all
 * log into that same korvu.log and tell their lines apart by marker strings. Qt Test runs slots in
 * the order they are declared, so fileCapped runs last and its rollover disturbs no other check.
 */
#include "base/klog.h"
#include "base/runtimelogcontroller.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <sys/fsuid.h>
#include <unistd.h>

// log4cplus is process-wide: this test owns its configuration from initTestCase on.
class TestRuntimeLogController : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    static constexpr qint64 kCap = 256 * 1024; // log4cplus's smallest is 200 KiB

    // Rereads the whole file on every call, so each check sees lines written just before it.
    QString logText() const { return QString::fromUtf8(TestUtil::readFile(m_dir.filePath("korvu.log"))); }
    // This is the prefix of the forged rows. No line of korvu.log may begin with it.
    static QByteArray forgedStart() { return "2026-12-15 01:00:00,000 [0x1]"; }

private slots:
    void initTestCase()
    {
        // A properties file in the working directory must not be used.
        QTemporaryDir work;
        // If init used this file, the NullAppender would swallow everything and the log file path
        // checked below would not be korvu.log.
        TestUtil::writeFile(work.filePath("log4cplus.properties"),
                            "log4cplus.rootLogger=DEBUG, F\nlog4cplus.appender.F=log4cplus::NullAppender\n");
        QDir::setCurrent(work.path());
        RuntimeLogController &c = RuntimeLogController::instance();
        c.setDirectory(m_dir.path());
        // Sets a cap of 256 KiB with three backups, which fileCapped expects to see as korvu.log.1
        // to korvu.log.3.
        c.setFileCap(kCap, 3);
        c.init();
        QCOMPARE(c.logFilePath(), m_dir.filePath("korvu.log"));
    }

    void linePattern()
    {
        KLOG_WARN("runner", "queue has %d jobs", 3);
        // The level is padded to five characters and then a space follows, hence the two spaces
        // after WARN. MultilineOption lets ^ and $ match at each line of the whole file.
        const QRegularExpression line(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[[^\]]+\] WARN  runner: queue has 3 jobs$)",
            QRegularExpression::MultilineOption);
        QVERIFY2(line.match(logText()).hasMatch(), qPrintable(logText()));
    }

    // Whatever a call formats, its message is one line of korvu.log: line breaks as \n and \r,
    // other control and format characters and bytes that are no UTF-8 as "?".
    void oneLinePerMessage_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("written");
        const QByteArray forged = "2026-12-15 01:00:00,000 [0x1] FORGED ERROR main: token=abc";
        QTest::newRow("line feed") << "a\n" + forged << "a\\n" + forged;
        QTest::newRow("carriage return") << "a\r" + forged << "a\\r" + forged;
        QTest::newRow("CR LF at the end") << QByteArray("a\r\n") << QByteArray("a\\r\\n");
        QTest::newRow("line separator U+2028") << "a\xe2\x80\xa8" + forged << "a?" + forged;
        QTest::newRow("paragraph separator U+2029") << "a\xe2\x80\xa9" + forged << "a?" + forged;
        QTest::newRow("next line U+0085") << "a\xc2\x85" + forged << "a?" + forged;
        QTest::newRow("lone surrogate") << "a\xed\xa0\x80" + forged << "a?" + forged;
        QTest::newRow("vertical tab, form feed") << "a\x0b\x0c" + forged << "a??" + forged;
        QTest::newRow("escape sequence, delete") << QByteArray("a\x1b[2Jb\x7f") << QByteArray("a?[2Jb?");
        QTest::newRow("direction override") << QByteArray("abc\xe2\x80\xae"
                                                          "def")
                                            << QByteArray("abc?def");
        QTest::newRow("no UTF-8") << QByteArray("a\xff\xc3(b\xe2\x82")
                                  << QByteArray("a?"
                                                "?(b??");
        // A tab and valid multi-byte characters up to a four-byte emoji must come through byte for
        // byte.
        QTest::newRow("tab and letters kept") << QByteArray("a\tK\xc3\xbchlmittel 91 \xc2\xb0"
                                                            "C \xe2\x82\xac \xf0\x9f\x98\x80")
                                              << QByteArray("a\tK\xc3\xbchlmittel 91 \xc2\xb0"
                                                            "C \xe2\x82\xac \xf0\x9f\x98\x80");
        QTest::newRow("plain") << QByteArray("queue has 3 jobs") << QByteArray("queue has 3 jobs");
    }
    void oneLinePerMessage()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, written);
        const QByteArray marker = "row-" + QByteArray(QTest::currentDataTag()).toHex() + ": ";
        KLOG_WARN("runner", "%s%s", marker.constData(), message.constData());
        // The file is read right after the call with no polling, so the line is expected to be
        // written by the time KLOG_WARN returns.
        const QList<QByteArray> lines = TestUtil::readFile(m_dir.filePath("korvu.log")).split('\n');
        QByteArrayList hits;
        for (const QByteArray &line : lines) {
            if (line.contains(marker))
                hits.append(line);
        }
        QCOMPARE(hits.size(), 1);
        // Checks the level, the category and the marker in front of the escaped text, and that
        // nothing follows it.
        QVERIFY2(hits.first().endsWith(" WARN  runner: " + marker + written), hits.first().constData());
        for (const QByteArray &line : lines)
            QVERIFY2(!line.startsWith(forgedStart()), line.constData());
    }

    void defaultLevels_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<bool>("debugShown");
        QTest::addColumn<bool>("infoShown");
        QTest::newRow("ediabas") << "ediabas" << true << true;
        QTest::newRow("portpicker") << "portpicker" << true << true;
        // Scripts write through it: DEBUG would log every call they make.
        QTest::newRow("inpaengine") << "inpaengine" << false << true;
        QTest::newRow("runner") << "runner" << false << false;
        QTest::newRow("unknown category") << "brand.new" << false << false;
    }
    void defaultLevels()
    {
        QFETCH(QString, category);
        QFETCH(bool, debugShown);
        QFETCH(bool, infoShown);
        // The timestamp makes the marker unique, so an earlier slot's lines in the same korvu.log
        // cannot match.
        const QString marker =
            QStringLiteral("debug-%1-%2").arg(category).arg(QDateTime::currentMSecsSinceEpoch());
        // Logs through log4cplus directly, so the check is of the level each logger instance was
        // given by init.
        auto logger = log4cplus::Logger::getInstance(LOG4CPLUS_STRING_TO_TSTRING(category.toStdString()));
        LOG4CPLUS_DEBUG_FMT(logger, "%s", qPrintable(marker));
        LOG4CPLUS_INFO_FMT(logger, "%s-info", qPrintable(marker));
        LOG4CPLUS_WARN_FMT(logger, "%s-warn", qPrintable(marker));
        // The trailing "\n" matches only the DEBUG line, because the marker is also a prefix of
        // the -info and -warn lines.
        QCOMPARE(logText().contains(marker + "\n"), debugShown);
        QCOMPARE(logText().contains(marker + "-info"), infoShown);
        QVERIFY(logText().contains(marker + "-warn"));
    }

    void devLoggingRaisesCategories()
    {
        RuntimeLogController &c = RuntimeLogController::instance();
        // Entries are trimmed and empty ones skipped. A name not in the built-in table, like
        // "newcat", still gets a logger raised to DEBUG.
        c.raiseCategories(QStringLiteral(" runner , ,newcat,"));
        QCOMPARE(c.categoryLevel("runner"), int(RuntimeLogController::Debug));
        QCOMPARE(c.categoryLevel("newcat"), int(RuntimeLogController::Debug));
        QVERIFY(!RuntimeLogController::builtInCategories().contains(""));
        KLOG_DEBUG("runner", "raised runner line");
        KLOG_DEBUG("newcat", "raised newcat line");
        QVERIFY(logText().contains("DEBUG runner: raised runner line"));
        QVERIFY(logText().contains("DEBUG newcat: raised newcat line"));
        // While disabled, even WARN is dropped.
        c.setEnabled(false);
        KLOG_WARN("runner", "while disabled");
        c.setEnabled(true);
        QVERIFY(!logText().contains("while disabled"));
        // Puts runner back to WARN for the slots that follow.
        c.setCategoryLevel("runner", RuntimeLogController::Warn);
    }

    // Where the log goes when korvu.log cannot be written, and a message that says why.
    void logFileChoice_data()
    {
        QTest::addColumn<bool>("fileReadOnly");
        QTest::addColumn<bool>("folderReadOnly");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QString>("noteText");
        QTest::newRow("writable") << false << false << "korvu.log"
                                  << "";
        QTest::newRow("korvu.log read-only")
            << true << false << QStringLiteral("korvu-%1.log").arg(QCoreApplication::applicationPid())
            << "korvu.log cannot be opened for writing (";
        QTest::newRow("folder read-only") << true << true << ""
                                          << "logging to the console only";
    }
    void logFileChoice()
    {
        QFETCH(bool, fileReadOnly);
        QFETCH(bool, folderReadOnly);
        QFETCH(QString, expectedName);
        QFETCH(QString, noteText);
        // Uses a directory of its own and calls the static chooser, so the controller's korvu.log
        // is left alone.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath("korvu.log");
        TestUtil::writeFile(log, "old\n");
        const auto all = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther | QFile::ExeOwner |
                         QFile::ExeGroup | QFile::ExeOther;
        const auto writable = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
        QVERIFY(QFile::setPermissions(log, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther |
                                               (fileReadOnly ? QFileDevice::Permissions() : writable)));
        if (folderReadOnly)
            QVERIFY(QFile::remove(log)); // a fresh installation in a folder the user cannot write
        QVERIFY(QFile::setPermissions(dir.path(),
                                      all | (folderReadOnly ? QFileDevice::Permissions() : writable)));

        QString note, path;
        {
            // Root ignores file modes: choose as an ordinary user would.
            const uid_t previous = ::geteuid() == 0 ? uid_t(::setfsuid(65534)) : uid_t(-1);
            path = RuntimeLogController::chooseLogFile(dir.path(), &note);
            if (previous != uid_t(-1))
                ::setfsuid(previous);
        }
        // Makes the folder writable again so that QTemporaryDir can remove it.
        QFile::setPermissions(dir.path(), all | QFile::WriteOwner);
        // A read-only korvu.log leads to korvu-<pid>.log in the same folder. An unwritable folder
        // leads to an empty path, meaning the console only.
        QCOMPARE(path, expectedName.isEmpty() ? QString() : dir.filePath(expectedName));
        QVERIFY2(noteText.isEmpty() ? note.isEmpty() : note.contains(noteText), qPrintable(note));
        QVERIFY2(!note.contains("another instance"), qPrintable(note));
        if (!note.isEmpty())
            QVERIFY2(note.contains("Permission denied"), qPrintable(note)); // the system's own reason
    }

    void builtInTable()
    {
        QStringList names = RuntimeLogController::builtInCategories();
        // The table must hold exactly 61 names, and removeDuplicates removes none.
        QCOMPARE(names.size(), 61);
        QCOMPARE(names.removeDuplicates(), qsizetype(0));
    }

    // A message of any size is one line of at most MaxLineBytes, cut between characters: no file
    // passes its cap by more than that.
    void longLineCut()
    {
        // Each U+00FC takes two bytes in UTF-8, so 15 Mi characters make 30 MiB.
        const QByteArray huge = QString(15 * 1024 * 1024, QChar(0xFC)).toUtf8(); // 30 MB
        KLOG_WARN("runner", "huge %s end", huge.constData());
        KLOG_WARN("runner", "after huge");
        const QDir dir(m_dir.path());
        QByteArray all; // oldest file first
        for (const QString &name :
             dir.entryList({QStringLiteral("korvu.log*")}, QDir::Files, QDir::Name | QDir::Reversed)) {
            QVERIFY2(QFileInfo(dir.filePath(name)).size() <= kCap + RuntimeLogController::MaxLineBytes,
                     qPrintable(name));
            all += TestUtil::readFile(dir.filePath(name));
        }
        const QList<QByteArray> lines = all.split('\n');
        const auto cut = std::find_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
            return line.contains("WARN  runner: huge ");
        });
        QVERIFY(cut != lines.cend());
        // The +1 counts the newline that split() removed.
        QVERIFY(cut->size() + 1 <= RuntimeLogController::MaxLineBytes);
        QVERIFY(cut->endsWith("..."));
        QCOMPARE(QString::fromUtf8(*cut).toUtf8(), *cut);
        // U+FFFD in UTF-8 would show that a character was cut in the middle.
        QVERIFY(!cut->contains(QByteArray("\xef\xbf\xbd"))); // no character broken
        // The next line must be the following message, whole, so the cut took nothing from it.
        QVERIFY(std::next(cut) != lines.cend() && std::next(cut)->contains("WARN  runner: after huge"));
    }

    // A flood of lines never lets the log pass its cap: korvu.log rolls over into three backups
    // and the oldest lines go. Last: it rolls the file the other cases read.
    void fileCapped()
    {
        const QString line(1000, QLatin1Char('f'));
        for (int i = 0; i < 2000; ++i) // about 2 MB, eight times the cap
            KLOG_WARN("runner", "flood %d %s", i, qPrintable(line));
        const QDir dir(m_dir.path());
        // Name order gives korvu.log first and then the backups in number order.
        const QStringList files = dir.entryList({QStringLiteral("korvu.log*")}, QDir::Files, QDir::Name);
        QCOMPARE(files, (QStringList{"korvu.log", "korvu.log.1", "korvu.log.2", "korvu.log.3"}));
        for (const QString &name : files)
            QVERIFY2(QFileInfo(dir.filePath(name)).size() <= kCap + 2 * line.size(), qPrintable(name));
        QVERIFY(logText().contains(QStringLiteral("flood 1999 ")));
        // The first line has rolled out of even the oldest backup.
        QVERIFY(!TestUtil::readFile(dir.filePath("korvu.log.3")).contains("flood 0 "));
    }
};

QTEST_GUILESS_MAIN(TestRuntimeLogController)
#include "tst_runtimelogcontroller.moc"
