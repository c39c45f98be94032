#pragma once
#include <QFile>
#include <QStringList>
#include <QXmlStreamReader>

// An XML file as a list to compare parsed trees: every element as "tag a=1 b=2" (attributes
// sorted) followed by " = text" where it holds non-blank text, and every comment as "<!--text-->",
// in document order. "<unreadable>" or a trailing "<error>" when the file cannot be read or parsed.
inline QStringList parsedXmlTree(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<unreadable>")};
    QXmlStreamReader xml(&file);
    QStringList out;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            QStringList attrs;
            for (const QXmlStreamAttribute &a : xml.attributes())
                attrs.append(a.name().toString() + QLatin1Char('=') + a.value().toString());
            attrs.sort();
            out.append(xml.name().toString() + QLatin1Char(' ') + attrs.join(QLatin1Char(' ')));
        } else if (token == QXmlStreamReader::Characters && !xml.isWhitespace() && !out.isEmpty()) {
            out.last() += QStringLiteral(" = ") + xml.text().toString();
        } else if (token == QXmlStreamReader::Comment) {
            out.append(QStringLiteral("<!--") + xml.text().toString() + QStringLiteral("-->"));
        }
    }
    if (xml.hasError())
        out.append(QStringLiteral("<error>"));
    return out;
}
