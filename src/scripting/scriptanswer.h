#pragma once
#include "scripting/scripttext.h"

#include <QList>
#include <QString>
#include <QStringList>

// The texts of one script's answer (return value, console lines, errors) within a bound of bytes
// as sent. Console lines are kept as they come, while they fit the bound; the first that does not
// is cut, later ones are counted. fit then keeps the return value, the errors and as many console
// lines as fit beside them, and ends the console with "[N more lines dropped]" when lines were
// left out.
class ScriptAnswer
{
public:
    // maxBytes: for the three texts, the JSON around each string included, not the rest of the
    // answer.
    ScriptAnswer(qint64 maxBytes, ScriptText::Form form, int maxLines);

    void addConsoleLine(const QString &line);
    qsizetype consoleLines() const { return m_console.size(); }

    struct Texts
    {
        QString returnValue;
        QStringList console;
        QStringList errors;
    };
    Texts fit(const QString &returnValue, const QStringList &errors) const;

    // The bytes a text takes as one string of the answer, its quotes and comma included.
    qint64 itemBytes(QStringView text, qint64 limit = -1) const;

private:
    // Keeps the lines that fit room, cutting the first that does not; the others are counted.
    QStringList fitLines(const QStringList &lines, const QList<qint64> &bytes, qint64 *room,
                         qint64 *leftOut) const;
    QString droppedMark(qint64 dropped) const;

    qint64 m_maxBytes;
    ScriptText::Form m_form;
    int m_maxLines;
    QStringList m_console;
    QList<qint64> m_consoleBytes;
    qint64 m_bytes = 0;
    qint64 m_dropped = 0;
    bool m_full = false; // a line was cut: later ones are dropped
};
