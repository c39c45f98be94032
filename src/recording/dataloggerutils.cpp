/*
 * Loads, saves and edits the logger presets file, a JSON object whose "loggingSets" member maps
 * preset names to entry lists. Loading sorts a file into Loaded, Missing or Corrupt. savePreset
 * and deletePreset load the whole file through loadForChange, change one preset in memory, then
 * rewrite everything with savePresets. A missing file counts as empty, so the first save creates
 * it, while a corrupt one stops every change. Each failure is logged and, when an error pointer is
 * given, also stored in it.
 */
#include "recording/dataloggerutils.h"
#include "base/filewrite.h"
#include "base/klog.h"
#include "base/xmlguard.h"
#include "recording/dataloggerset.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

const QString LoggingSetsKey = QStringLiteral("loggingSets");

void setError(QString *error, const QString &message)
{
    KLOG_ERROR("logging", "%s", qUtf8Printable(message));
    if (error)
        *error = message;
}

// Missing and Loaded both let the change go on: a missing file leaves the set empty, so the
// following save writes a file holding only the changed preset.
bool loadForChange(DataLoggerSet *set, const QString &path, QString *error)
{
    const DataLoggerUtils::LoadResult result = DataLoggerUtils::loadPresets(set, path, error);
    if (result != DataLoggerUtils::Corrupt)
        return true;
    setError(error,
             QStringLiteral("The presets file %1 is damaged; it was left as it is and nothing was saved.")
                 .arg(path));
    return false;
}

} // namespace

DataLoggerUtils::LoadResult DataLoggerUtils::loadPresets(DataLoggerSet *set, const QString &path,
                                                         QString *error)
{
    QFile file(path);
    if (!file.exists())
        return Missing;
    // The size is checked before anything is read, so an oversized file is never loaded into
    // memory whole; savePresets refuses to write past the same limit.
    if (file.size() > MaxPresetFileBytes) {
        setError(error,
                 QStringLiteral("The presets file %1 is too large (%2 bytes).").arg(path).arg(file.size()));
        return Corrupt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("Cannot read the presets file %1: %2").arg(path, file.errorString()));
        return Corrupt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (doc.isNull()) {
        setError(error, QStringLiteral("The presets file %1 does not parse: %2 at offset %3")
                            .arg(path, parseError.errorString())
                            .arg(parseError.offset));
        return Corrupt;
    }
    // For an array document object() is empty, and the isObject check below still refuses it.
    const QJsonObject root = doc.object();
    const QJsonValue sets = root.value(LoggingSetsKey);
    // A root with no "loggingSets" member passes as undefined and is Loaded with no presets,
    // because toObject turns the undefined value into an empty object.
    if (!doc.isObject() || !(sets.isObject() || sets.isUndefined())) {
        setError(error, QStringLiteral("The presets file %1 holds no \"loggingSets\" object.").arg(path));
        return Corrupt;
    }
    // With a null set the call only checks the file and reports its result.
    if (set)
        set->setLoggingSets(sets.toObject().toVariantMap());
    return Loaded;
}

bool DataLoggerUtils::savePresets(const DataLoggerSet &set, const QString &path, QString *error)
{
    QJsonObject root;
    root.insert(LoggingSetsKey, QJsonObject::fromVariantMap(set.loggingSets()));
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // A file the reader refuses would lose every preset, the old ones too.
    if (const qint64 size = XmlGuard::textModeSize(text); size > MaxPresetFileBytes) {
        setError(error,
                 QStringLiteral("The presets file %1 would be %2 bytes, more than the %3 bytes that are "
                                "read back; nothing was saved.")
                     .arg(path)
                     .arg(size)
                     .arg(MaxPresetFileBytes));
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so every early
    // return below leaves the old presets file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered)) {
        KLOG_ERROR("logging", "can't open file error: %s", qUtf8Printable(path));
        setError(error, QStringLiteral("Cannot write the presets file %1: %2").arg(path, file.errorString()));
        return false;
    }
    // A cut file must never replace the old presets.
    const qint64 written = FileWrite::writeAll(file, text);
    if (written != text.size()) {
        setError(error, QStringLiteral("Cannot write the presets file %1: %2")
                            .arg(path, FileWrite::failure(file, written, text.size())));
        // Discards the temporary file, so the partial text never reaches the target path.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        setError(error, QStringLiteral("Cannot write the presets file %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

bool DataLoggerUtils::savePreset(const QString &name, const QVariantList &entries, const QString &path,
                                 QString *error)
{
    DataLoggerSet set;
    if (!loadForChange(&set, path, error))
        return false;
    // An existing preset of the same name is replaced whole by the new entries.
    set.setPreset(name, entries);
    return savePresets(set, path, error);
}

bool DataLoggerUtils::deletePreset(const QString &name, const QString &path, QString *error)
{
    DataLoggerSet set;
    if (!loadForChange(&set, path, error))
        return false;
    // An absent name is not an error: the unchanged set is still written back and the save result
    // returned.
    set.removePreset(name);
    return savePresets(set, path, error);
}
