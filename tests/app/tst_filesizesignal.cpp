// Each program that writes files, started under a small file size limit (ulimit -f): a write past
// the limit is an error the program reports, not the end of the process.
#include "testutil.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

class TestFileSizeSignal : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_bin;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // korvu keeps korvu.ini and korvu.log beside itself.
        m_bin = TestUtil::privateBinFolder(m_dir.filePath(QStringLiteral("program")));
        QVERIFY(!m_bin.isEmpty());
        QVERIFY(TestUtil::writeFile(m_bin + QStringLiteral("/korvu.ini"), "[services]\nwebsocket/port=0\n"));
        // A table whose catalogue is far larger than the limit.
        QByteArray table;
        for (int i = 0; i < 4000; ++i)
            table += "STATUS_" + QByteArray::number(i) + "\tRES_" + QByteArray::number(i) +
                     "\tValue number " + QByteArray::number(i) + "\n";
        QVERIFY(TestUtil::writeFile(m_dir.filePath(QStringLiteral("work/translations/jobs_all_en_EN.txt")),
                                    table));
        QVERIFY(TestUtil::writeFile(m_dir.filePath(QStringLiteral("work/big.js")),
                                    "jobRunner.writeFile('big.txt', 'x'.repeat(200000))"));
    }

    void writePastTheLimit_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected"); // in the program's output
        QTest::addColumn<int>("limitBytes");
        const QString work = m_dir.filePath(QStringLiteral("work"));
        QTest::newRow("korvu translate")
            << "korvu" << QStringList{"translate"} << "ERROR: cannot write" << 64 * 1024;
        QTest::newRow("korvu-js writeFile")
            << "korvu-js"
            << QStringList{"--json", "--verbose", "--settings", work + "/korvu.ini", work + "/big.js"}
            << "writeFile failed" << 64 * 1024;
        QTest::newRow("korvu-demodata") << "korvu-demodata" << QStringList{work + "/demo"}
                                        << "korvu-demodata: " << 1024; // its ECU files are a few KiB
    }

    void writePastTheLimit()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QFETCH(int, limitBytes);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir.filePath(QStringLiteral("work")));
        p.setChildProcessModifier([limitBytes] {
            // The signal's default (end the process), whatever this test process does with it.
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = rlim_t(limitBytes);
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        p.start(m_bin + QLatin1Char('/') + program, arguments);
        QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
        QVERIFY(p.waitForFinished(60000));
        const QString output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(
            p.exitStatus() == QProcess::NormalExit,
            qPrintable(QStringLiteral("ended by signal %1: %2").arg(p.exitCode()).arg(output.right(2000))));
        QVERIFY2(output.contains(expected), qPrintable(output.right(2000)));
        QVERIFY2(output.contains(QLatin1String("File too large")), qPrintable(output.right(2000)));
    }
};

QTEST_GUILESS_MAIN(TestFileSizeSignal)
#include "tst_filesizesignal.moc"
