#pragma once
#include <QString>

class QDomDocument;

// Reads a sensor configuration file whole through XmlGuard: a damaged file is refused, never
// half-read (what was read would be written back).
namespace SensorConfigXml {

enum class ReadResult
{
    Ok,
    Missing,
    Failed
};

// Texts of the two failures are the caller's: in missingText %1 is the path; in invalidText %1 is
// the path, %2 the parser's message, %3 the line and %4 the column.
ReadResult readDocument(const QString &path, QDomDocument &doc, QString *why, const QString &missingText,
                        const QString &invalidText);

} // namespace SensorConfigXml
