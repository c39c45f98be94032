#pragma once
// config/customjobs.xml for the tests: entries written element by element, and written files
// checked by another XML parser (Python's xml.etree). Starting Python is slow, so files are kept
// as snapshots and checked in one run at the end.
#include "jobs/cjob.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace CustomJobsFile {

// "ecu|jobname|virtualname|comment|argument" <-> a job.
inline CJob job(const QString &line)
{
    const QStringList f = line.split(QLatin1Char('|'));
    CJob job(f.value(0).toUtf8(), f.value(1).toUtf8());
    job.virtualName = f.value(2).toUtf8();
    job.comment = f.value(3).toUtf8();
    job.argument = f.value(4).toUtf8();
    return job;
}

inline QString line(const CJob &job)
{
    return QStringList{QString::fromUtf8(job.ecu), QString::fromUtf8(job.jobName),
                       QString::fromUtf8(job.virtualName), QString::fromUtf8(job.comment),
                       QString::fromUtf8(job.argument)}
        .join(QLatin1Char('|'));
}

inline QByteArray entry(const QString &text)
{
    const CJob j = job(text);
    return "<customjob ecu=\"" + j.ecu + "\"><jobname>" + j.jobName + "</jobname><virtualname>" +
           j.virtualName + "</virtualname><comment>" + j.comment + "</comment><argument>" + j.argument +
           "</argument></customjob>\n";
}

inline QByteArray entries(const QStringList &lines)
{
    QByteArray xml;
    for (const QString &l : lines)
        xml += entry(l);
    return xml;
}

// The entries of each file as Python's xml.etree reads them ("ecu|child texts..."); one Python
// start for all files. On failure error says why.
inline QHash<QString, QStringList> parsedByPython(const QStringList &paths, QString *error)
{
    QStringList arguments{
        QStringLiteral("-c"),
        QStringLiteral("import sys, xml.etree.ElementTree as ET\n"
                       "for path in sys.argv[1:]:\n"
                       "    print('#' + path)\n"
                       "    for e in ET.parse(path).getroot().iter('customjob'):\n"
                       "        print('|'.join([e.get('ecu', '')] + [c.text or '' for c in e]))\n")};
    arguments += paths;
    QProcess python;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    python.setProcessEnvironment(env);
    python.start(QStringLiteral("python3"), arguments);
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        *error = QStringLiteral("python3 failed: ") + QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    QHash<QString, QStringList> parsed;
    QString current;
    const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &l : lines) {
        if (l.startsWith(QLatin1Char('#')))
            current = l.mid(1);
        else if (!l.isEmpty())
            parsed[current].append(l);
    }
    return parsed;
}

class Snapshots
{
public:
    // Keeps a copy of the file that must hold exactly these entries (document order, nested ones too).
    void keep(const QString &file, const QString &label, const QStringList &expected)
    {
        const QString copy = m_dir.filePath(QString::number(m_kept.size()) + QStringLiteral(".xml"));
        QVERIFY2(QFile::copy(file, copy), qPrintable(label));
        m_kept.append({label, copy, expected});
    }

    // Parses every kept file with Python's xml.etree and compares the entries.
    void verify()
    {
        QVERIFY(!m_kept.isEmpty());
        QStringList paths;
        for (const Kept &k : std::as_const(m_kept))
            paths << k.path;
        QString error;
        const QHash<QString, QStringList> parsed = parsedByPython(paths, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const Kept &k : std::as_const(m_kept)) {
            if (parsed.value(k.path) != k.expected)
                qWarning().noquote() << k.label << "parsed:" << parsed.value(k.path)
                                     << "expected:" << k.expected;
            QCOMPARE(parsed.value(k.path), k.expected);
        }
    }

private:
    struct Kept
    {
        QString label;
        QString path;
        QStringList expected;
    };
    QTemporaryDir m_dir;
    QList<Kept> m_kept;
};

} // namespace CustomJobsFile
