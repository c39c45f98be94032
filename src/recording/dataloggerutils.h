#pragma once
#include <QString>
#include <QVariantList>

class DataLoggerSet;

// Reads and writes the logger presets file (config/datalogger.json, relative to the working directory).
// A file that does not parse is never overwritten: saving and deleting refuse while it is there.
class DataLoggerUtils
{
public:
    enum LoadResult
    {
        Loaded,  // read (possibly with no preset)
        Missing, // no file: no presets
        Corrupt, // unreadable or not a presets document: no presets, the file must be kept
    };

    static QString presetFilePath() { return QStringLiteral("config/datalogger.json"); }
    // Larger files are not read (Corrupt), so no save makes one.
    static constexpr qint64 MaxPresetFileBytes = 16 * 1024 * 1024;

    // Fills the set from the file; the set stays as it was unless the result is Loaded.
    static LoadResult loadPresets(DataLoggerSet *set, const QString &path = presetFilePath(),
                                  QString *error = nullptr);
    // Writes the whole set (through a temporary file and a rename); refused when the file would be
    // larger than is read back.
    static bool savePresets(const DataLoggerSet &set, const QString &path = presetFilePath(),
                            QString *error = nullptr);
    // Load, change, write; refused when the file is corrupt.
    static bool savePreset(const QString &name, const QVariantList &entries,
                           const QString &path = presetFilePath(), QString *error = nullptr);
    static bool deletePreset(const QString &name, const QString &path = presetFilePath(),
                             QString *error = nullptr);
};
