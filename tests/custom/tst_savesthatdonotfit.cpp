// Files replaced whole (custom jobs, EDIABAS configuration, ECU files, the demonstration catalogue)
// on a disk that fills up during the save: the old files stay as they were, no temporary file is
// left, and the error names the system's reason.
#include "base/appsettings.h"
#include "custom/customjobseditor.h"
#include "ecu/demodata.h"
#include "ecu/prgwriter.h"
#include "ediabas/configfiletext.h"
#include "filesizelimit.h"
#include "jobs/cjob.h"
#include "testutil.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

namespace {

// No file may grow past this; every new content is longer.
constexpr rlim_t Limit = 100;

// Every file below folder with its bytes, by relative path.
QMap<QString, QByteArray> contents(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(folder).relativeFilePath(path), TestUtil::readFile(path));
    }
    return out;
}

PrgWriter ecuFile(int jobs)
{
    PrgWriter prg;
    for (int i = 0; i < jobs; ++i)
        prg.addJob("STATUS_LESEN_" + QByteArray::number(i));
    return prg;
}

} // namespace

class TestSavesThatDoNotFit : public QObject
{
    Q_OBJECT
    QTemporaryDir m_settings;

    // Writes the file(s) a save of writer replaces, without a limit.
    static bool prepare(const QString &writer, const QString &folder)
    {
        if (writer == QLatin1String("custom jobs"))
            return TestUtil::writeFile(folder + QStringLiteral("/customjobs.xml"),
                                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<customjobs/>\n");
        if (writer == QLatin1String("configuration file"))
            return TestUtil::writeFile(folder + QStringLiteral("/EDIABAS.INI"), "[Configuration]\r\nInterface=STD:OBD\r\n");
        if (writer == QLatin1String("ECU file"))
            return ecuFile(1).write(folder + QStringLiteral("/ECU.prg"));
        return DemoData::write(folder);
    }

    // The save under test: each writes more than Limit bytes into one file.
    static bool save(const QString &writer, const QString &folder, QString *error)
    {
        if (writer == QLatin1String("custom jobs")) {
            CustomJobsEditor editor(folder + QStringLiteral("/customjobs.xml"));
            CJob job("D73N57C0", "STATUS_BLOCK_LESEN");
            job.virtualName = "OIL_TEMPERATURE";
            job.comment = "Oil temperature from the block read";
            const bool saved = editor.addJobAndSave(job);
            *error = editor.lastError();
            return saved;
        }
        if (writer == QLatin1String("configuration file")) {
            const QByteArray longer = TestUtil::readFile(folder + QStringLiteral("/EDIABAS.INI")) +
                                      "EcuPath=C:\\EDIABAS\\ECU\r\nSimulationPath=C:\\EDIABAS\\SIMULATION\r\n"
                                      "TracePath=C:\\EDIABAS\\TRACE\r\n";
            return ConfigFileText::fromBytes(longer).save(folder + QStringLiteral("/EDIABAS.INI"), error);
        }
        if (writer == QLatin1String("ECU file"))
            return ecuFile(4).write(folder + QStringLiteral("/ECU.prg"), error);
        return DemoData::write(folder, error);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_settings.isValid());
        AppSettings::instance().setFileName(m_settings.filePath(QStringLiteral("korvu.ini")));
    }

    void saveKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("writer");
        for (const char *writer : {"custom jobs", "configuration file", "ECU file", "demonstration catalogue"})
            QTest::newRow(writer) << QString::fromLatin1(writer);
    }

    void saveKeepsTheOldFile()
    {
        QFETCH(QString, writer);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(prepare(writer, dir.path()));
        const QMap<QString, QByteArray> before = contents(dir.path());
        QVERIFY(!before.isEmpty());

        QString error;
        bool limited = false;
        bool saved = false;
        {
            FileSizeLimit fileLimit(Limit);
            limited = fileLimit.isSet();
            if (limited)
                saved = save(writer, dir.path(), &error);
        }
        QVERIFY2(limited, std::strerror(errno));
        QVERIFY(!saved);
        QCOMPARE(contents(dir.path()), before);
        QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestSavesThatDoNotFit)
#include "tst_savesthatdonotfit.moc"
