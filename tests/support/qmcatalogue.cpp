/*
 * Writes the entries as a Qt .ts XML file, grouped by context, in a temporary folder, then runs
 * lrelease from Qt's binaries folder to compile it to qmPath.
 */
#include "qmcatalogue.h"

#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

namespace QmCatalogue {

bool write(const QString &qmPath, const QList<Entry> &entries)
{
    // QMap orders contexts by name, and each context's messages keep their input order.
    QMap<QString, QList<Entry>> byContext;
    for (const Entry &e : entries)
        byContext[e.context].append(e);
    QString ts =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n");
    for (auto it = byContext.cbegin(); it != byContext.cend(); ++it) {
        // Names and texts are escaped so characters like & and < stay valid XML.
        ts += QStringLiteral("<context><name>%1</name>\n").arg(it.key().toHtmlEscaped());
        for (const Entry &e : it.value())
            ts += QStringLiteral("<message><source>%1</source><translation>%2</translation></message>\n")
                      .arg(e.source.toHtmlEscaped(), e.translation.toHtmlEscaped());
        ts += QStringLiteral("</context>\n");
    }
    ts += QStringLiteral("</TS>\n");

    // The .ts file only has to outlive lrelease; the folder goes when the function returns.
    QTemporaryDir dir;
    const QString tsPath = dir.filePath(QStringLiteral("catalogue.ts"));
    if (!TestUtil::writeFile(tsPath, ts.toUtf8()))
        return false;
    QDir().mkpath(QFileInfo(qmPath).absolutePath());
    const QString lrelease = QLibraryInfo::path(QLibraryInfo::BinariesPath) + QStringLiteral("/lrelease");
    QProcess p;
    p.start(lrelease, {QStringLiteral("-silent"), tsPath, QStringLiteral("-qm"), qmPath});
    // Success needs a normal exit with code 0 within a minute, and the .qm file existing
    // afterwards.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("lrelease (%s) failed: %s %s", qPrintable(lrelease), qPrintable(p.errorString()),
                 p.readAllStandardError().constData());
        return false;
    }
    return QFileInfo::exists(qmPath);
}

} // namespace QmCatalogue
