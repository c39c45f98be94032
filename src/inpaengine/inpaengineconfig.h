#pragma once
// config/inpaengine.json: path aliases (registered straight on the run's host imports), the
// sandbox folder, the sandbox policy and the call-log settings. A missing or broken file gives
// the defaults.
#include "inpaengine/hostimports.h"

#include <QHash>
#include <QString>

namespace Inpa {

struct InpaEngineConfig
{
    bool loaded = false;
    bool callLogEnabled = false;
    QString callLogPath = QStringLiteral("logs/inpa_calls.log"); // absolute once loaded against a folder
    qint32 callLogFlushSeconds = 5;
    QString rootRedirect = QStringLiteral("inpa_root"); // absolute once loaded against a folder; empty: none
    SandboxPolicy sandbox;
    qint64 memoryLimitBytes = 256 * 1024 * 1024; // what one run may hold ("memoryLimitMb")
};

// Reads the file (a relative path lies in baseDirectory, the folder of korvu.ini), registers its
// aliases and sandbox policy on the host imports and returns the rest. A relative root redirect
// and call-log path are made absolute against baseDirectory, never against the working directory.
InpaEngineConfig loadInpaEngineConfig(INpaHostImports &hostImports, const QString &configPath,
                                      const QString &scriptPath, const QHash<QString, QString> &variables,
                                      const QString &baseDirectory);

} // namespace Inpa
