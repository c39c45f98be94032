/*
 * Builds, describes and performs the port writes offered on the first run. proposals checks
 * EdiabasLib and BMW EDIABAS separately and returns zero, one or two Write records. describe turns
 * those records into the question text, and apply performs one record, picking the config class by
 * its kind. Each function builds its own config objects, so no state is kept between calls.
 */
#include "firstrunportconfig.h"

#include "base/klog.h"
#include "ediabas/bmwediabasconfig.h"
#include "ediabas/ediabaslibconfig.h"

#include <QDir>

namespace FirstRunPortConfig {

bool ediabasLibPortMissing()
{
    const EdiabasLibConfig config;
    // True only when EdiabasLib is available and its ObdComPort is empty.
    return config.isAvailable() && config.obdComPort().isEmpty();
}

QList<Write> proposals(const QString &port)
{
    QList<Write> writes;
    // With no detected port nothing is proposed, so the caller has nothing to ask about.
    if (port.isEmpty())
        return writes;
    const EdiabasLibConfig lib;
    if (lib.isAvailable() && lib.obdComPort().isEmpty()) {
        Write w;
        w.kind = Write::EdiabasLibObdComPort;
        w.file = lib.configPath();
        w.key = QStringLiteral("ObdComPort");
        w.value = port;
        writes.append(w);
    }
    const BmwEdiabasConfig bmw;
    // A BMW write needs the ini file to be found, a non-empty current section and an empty Port in
    // that section, so an existing port is never proposed for overwriting.
    if (bmw.isAvailable() && !bmw.findIniFile().isEmpty()) {
        const QString section = bmw.currentObdSection();
        if (!section.isEmpty() && bmw.readObdPort(section).isEmpty()) {
            Write w;
            w.kind = Write::BmwObdPort;
            w.file = bmw.obdIniPath();
            w.section = section;
            w.key = QStringLiteral("Port");
            // For example "COM7" or "com7" becomes "Com7". Names without the COM prefix are kept
            // unchanged.
            w.value = port.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)
                          ? QStringLiteral("Com") + port.mid(3)
                          : port;
            writes.append(w);
        }
    }
    return writes;
}

bool apply(const Write &w)
{
    QString error;
    // Every other kind takes the BMW path below, which uses only w.section and w.value. apply
    // never reads w.file or w.key.
    if (w.kind == Write::EdiabasLibObdComPort) {
        EdiabasLibConfig lib;
        if (!lib.setObdComPort(w.value, &error)) {
            KLOG_WARN("portpicker", "first-run auto-detect: could not write EdiabasLib.config ObdComPort: %s",
                      qUtf8Printable(error));
            return false;
        }
        KLOG_INFO("portpicker", "first-run auto-detect: wrote ObdComPort=%s to EdiabasLib.config",
                  qUtf8Printable(w.value));
        return true;
    }
    BmwEdiabasConfig bmw;
    if (!bmw.writeObdPort(w.section, w.value, &error)) {
        KLOG_WARN("portpicker", "first-run auto-detect: could not write obd.ini Port: %s",
                  qUtf8Printable(error));
        return false;
    }
    KLOG_INFO("portpicker", "first-run auto-detect: wrote Port=%s to obd.ini [%s]", qUtf8Printable(w.value),
              qUtf8Printable(w.section));
    return true;
}

QString describe(const QList<Write> &writes)
{
    QStringList parts;
    for (const Write &w : writes) {
        QString key = w.key;
        // For example section "OBD" and key "Port" are shown as "[OBD] Port".
        if (!w.section.isEmpty())
            key = QStringLiteral("[%1] %2").arg(w.section, w.key);
        parts.append(QStringLiteral("File: %1\nKey: %2\nValue: %3")
                         .arg(QDir::toNativeSeparators(w.file), key, w.value));
    }
    // A blank line separates the blocks of successive writes.
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace FirstRunPortConfig
