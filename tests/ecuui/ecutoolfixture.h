#pragma once
// Shared by the ECU detection and module scan tests: the EDIABAS test double as the session,
// short poll intervals, and running a detection or a scan through its window.
#include "apidouble.h"
#include "base/appsettings.h"
#include "ecuui/ecudetectwindow.h"
#include "ecuui/modulescanwindow.h"
#include "ediabas/ediabasapi.h"
#include "jobs/ediabaspolling.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

namespace EcuTool {

// 1 ms polls, no pauses around sessions.
inline EdiabasPolling::Pacing fastPacing(int releaseTimeoutMs = 3000)
{
    EdiabasPolling::Pacing p;
    p.pollMs = 1;
    p.initPauseMs = 0;
    p.resetPauseMs = 0;
    p.releaseTimeoutMs = releaseTimeoutMs;
    return p;
}

// The folder as working directory and settings file, the test double as library, fast polls.
inline bool enterTestFolder(const QTemporaryDir &dir)
{
    if (!QDir::setCurrent(dir.path()))
        return false;
    AppSettings::instance().setFileName(dir.filePath(QStringLiteral("korvu.ini")));
    EdiabasPolling::setPacing(fastPacing());
    return EdiabasApi::setLibraryPath(ApiDouble::path());
}

inline ApiDoubleJob job(const QByteArray &ecu, const QList<QPair<QByteArray, QByteArray>> &results = {})
{
    ApiDoubleJob j;
    j.ecu = ecu;
    j.job = "INITIALISIERUNG";
    for (const auto &r : results)
        j.result(r.first, 6, r.second);
    return j;
}

inline void script(const QList<ApiDoubleJob> &jobs)
{
    ApiDoubleScript s;
    s.jobs = jobs;
    ApiDouble::setScript(s);
}

// The apiJob calls of the trace as "ECU JOB".
inline QStringList apiJobs()
{
    QStringList out;
    for (const QString &line : ApiDouble::trace(QStringLiteral("apiJob ")))
        out << line.section(QLatin1Char(' '), 1, 2);
    return out;
}

// Clicks "Detect" and waits until the detection has ended; the text box's lines.
inline QStringList runDetection(EcuDetectWindow &w, int timeoutMs = 20000)
{
    auto *button = w.findChild<QPushButton *>(QStringLiteral("detectButton"));
    auto *text = w.findChild<QTextEdit *>(QStringLiteral("textEdit"));
    button->click();
    if (!QTest::qWaitFor([&] { return button->isEnabled(); }, timeoutMs))
        return {QStringLiteral("(still running)")};
    return text->toPlainText().split(QLatin1Char('\n'));
}

// Clicks "Scan All Modules" and waits until the scan has ended; the status line.
inline QString runScan(ModuleScanWindow &w, int timeoutMs = 20000)
{
    auto *scan = w.findChild<QPushButton *>(QStringLiteral("scanButton"));
    scan->click();
    if (!QTest::qWaitFor([&] { return scan->isEnabled(); }, timeoutMs))
        return QStringLiteral("(still running)");
    return w.findChild<QLabel *>(QStringLiteral("statusLabel"))->text();
}

// Runs python3 -c code with the arguments; its standard output, or "ERROR: ..." on failure.
inline QString python(const QString &code, const QStringList &arguments = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), code} + arguments);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("ERROR: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace EcuTool
