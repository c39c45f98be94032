#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

// Turns one TAB-separated translation table (.txt) into a gettext catalogue (.po).
class BivToPoConverter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Writes the catalogue through a temporary file: when the table cannot be read, the target
    // cannot be written or the table defines a key twice for one type, false, errorString() says
    // why and an existing catalogue stays as it was. Entries with an empty key are skipped and
    // named in warnings().
    bool convert(const QString &sourcePath, const QString &targetPath);
    QString errorString() const { return m_error; }
    // "line N: ..." for each entry left out.
    QStringList warnings() const { return m_warnings; }
    // 1-based number of the table's first line that is not valid UTF-8 (its bad bytes became
    // replacement characters); 0 when the table is clean.
    int firstBadLine() const { return m_firstBadLine; }

    // A text as a gettext string literal's contents: backslash, double quote, line feed,
    // carriage return and TAB escaped.
    static QString escaped(const QString &text);

private:
    QString m_error;
    QStringList m_warnings;
    int m_firstBadLine = 0;
};
