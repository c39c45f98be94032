/*
 * Loads an XML file into a QDomDocument in three steps: an existence check, a whole-file read
 * through XmlGuard, then the parse. The result tells a missing file apart from a damaged one.
 */
#include "sensors/sensorconfigxml.h"
#include "base/xmlguard.h"

#include <QDomDocument>
#include <QFileInfo>

namespace SensorConfigXml {

ReadResult readDocument(const QString &path, QDomDocument &doc, QString *why, const QString &missingText,
                        const QString &invalidText)
{
    if (!QFileInfo::exists(path)) {
        *why = missingText.arg(path);
        return ReadResult::Missing;
    }
    const XmlGuard::Result checked = XmlGuard::readFile(path);
    if (!checked.ok()) {
        *why = checked.describe(path);
        return ReadResult::Failed;
    }
    QString message;
    int line = 0;
    int column = 0;
    // On a parse error the document is cleared, so the caller never keeps a partial tree.
    if (!doc.setContent(checked.bytes, &message, &line, &column)) {
        *why = invalidText.arg(path, message, QString::number(line), QString::number(column));
        doc.clear();
        return ReadResult::Failed;
    }
    return ReadResult::Ok;
}

} // namespace SensorConfigXml
