#include "bivtopoconverter.h"

#include <QFile>
#include <QStringConverter>
#include <QTextStream>

void BivToPoConverter::convert(const QString &sourcePath, const QString &targetPath)
{
    QFile source(sourcePath);
    QFile target(targetPath);
    const bool sourceOpen = source.open(QIODevice::ReadOnly | QIODevice::Text);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;

    QTextStream out(&target);
    out.setEncoding(QStringConverter::Utf8);
    out << "msgid \"\"\n"
        << "msgstr \"\"\n"
        << "\"MIME-Version: 1.0\\n\"\n"
        << "\"Project-Id-Version: \\n\"\n"
        << "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
        << "\"Content-Transfer-Encoding: 8bit\\n\"\n"
        << "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n"
        << "\"Language: de_DE\\n\"\n"
        << "\"X-Qt-Contexts: true\\n\"\n"
        << "\n";
    if (!sourceOpen)
        return;

    QTextStream in(&source);
    in.setEncoding(QStringConverter::Utf8);
    QString line;
    while (in.readLineInto(&line)) {
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 3)
            continue;
        QString translation = fields.at(2);
        translation.replace(QLatin1Char('"'), QLatin1Char('\''));
        out << "# \n"
            << "msgctxt \"" << fields.at(1) << "|\"\n"
            << "msgid \"" << fields.at(0) << "\"\n"
            << "msgstr \"" << translation << "\"\n"
            << "\n";
    }
}
