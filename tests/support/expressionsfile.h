#pragma once
// Writes config/customexpressions.xml for the tests, element by element, so a test can also
// produce the odd layouts the two readers treat differently.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

struct ExpressionsFile
{
    struct Formula
    {
        QByteArray name;
        QByteArray expression;
        QByteArray unit;
    };

    // One <customexpression> with <ecu>, <job> and its <result> elements.
    static QByteArray group(const QByteArray &ecu, const QByteArray &job, const QList<Formula> &formulas)
    {
        QByteArray xml = "  <customexpression>\n    <ecu>" + ecu + "</ecu>\n    <job>" + job + "</job>\n";
        for (const Formula &f : formulas) {
            xml += "    <result><resultname>" + f.name + "</resultname><expression>" + f.expression +
                   "</expression><unit>" + f.unit + "</unit></result>\n";
        }
        return xml + "  </customexpression>\n";
    }

    static QByteArray document(const QByteArray &body)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<customexpressions>\n" + body +
               "</customexpressions>\n";
    }

    // Writes the document into <folder>/config/customexpressions.xml.
    static bool write(const QString &folder, const QByteArray &body)
    {
        QDir(folder).mkpath(QStringLiteral("config"));
        QFile file(folder + QStringLiteral("/config/customexpressions.xml"));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(document(body)) >= 0;
    }
};
