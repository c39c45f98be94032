/*
 * Bounds the texts of one script answer by the bytes they take once encoded. addConsoleLine is
 * called for each line as it arrives and stores the line with its cost until the bound is reached.
 * fit then spends a fresh room on the return value first, then the errors, then the stored console
 * lines. It cuts the first item that no longer fits, counts the rest, and appends marks for what
 * was left out.
 */
#include "scripting/scriptanswer.h"

#include <limits>

namespace {

// Beside the text of each string: its quotes and a comma, escaped once more in the text form.
qint64 stringFrame(ScriptText::Form form)
{
    return form == ScriptText::Form::Json ? 3 : 3 + 5;
}

} // namespace

// m_maxLines is raised to at least 1, so the "maxLines - 1" test below never goes negative.
ScriptAnswer::ScriptAnswer(qint64 maxBytes, ScriptText::Form form, int maxLines)
    : m_maxBytes(maxBytes), m_form(form), m_maxLines(qMax(1, maxLines))
{
}

qint64 ScriptAnswer::itemBytes(QStringView text, qint64 limit) const
{
    return ScriptText::jsonBytes(text, limit, m_form) + stringFrame(m_form);
}

QString ScriptAnswer::droppedMark(qint64 dropped) const
{
    return QStringLiteral("[%1 more lines dropped]").arg(dropped);
}

void ScriptAnswer::addConsoleLine(const QString &line)
{
    // One line of maxLines is held back for the dropped mark, so the console fit returns never
    // exceeds maxLines. For example, with maxLines 3 two lines are stored and the third onward is
    // only counted.
    if (m_full || m_console.size() >= m_maxLines - 1) {
        ++m_dropped;
        return;
    }
    const qint64 room = m_maxBytes - m_bytes;
    qint64 bytes = itemBytes(line, room);
    QString kept = line;
    if (bytes > room) {
        // The lines that fit, up to the first that does not, which is cut to the room left.
        kept = ScriptText::shortenJson(line, room - stringFrame(m_form), m_form);
        m_full = true;
        // A room too small for even a cut line stores nothing; the line is counted, and m_full
        // stops every later line.
        if (kept.isEmpty()) {
            ++m_dropped;
            return;
        }
        // The cut text is measured again, without a limit, so m_bytes holds its exact cost.
        bytes = itemBytes(kept);
    }
    m_console.append(kept);
    m_consoleBytes.append(bytes);
    m_bytes += bytes;
}

QStringList ScriptAnswer::fitLines(const QStringList &lines, const QList<qint64> &bytes, qint64 *room,
                                   qint64 *leftOut) const
{
    QStringList kept;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (bytes.at(i) <= *room) {
            kept.append(lines.at(i));
            *room -= bytes.at(i);
            continue;
        }
        // A cut line is kept when any of it fits; otherwise it is counted as left out.
        const QString cut = ScriptText::shortenJson(lines.at(i), *room - stringFrame(m_form), m_form);
        if (!cut.isEmpty()) {
            kept.append(cut);
            *room -= itemBytes(cut);
        } else {
            ++*leftOut;
        }
        *leftOut += lines.size() - i - 1;
        // Everything after the first misfit is counted, not tried. With 5 lines where the third is
        // too big, two are kept, the third is cut or counted, and two more are counted.
        break;
    }
    return kept;
}

ScriptAnswer::Texts ScriptAnswer::fit(const QString &returnValue, const QStringList &errors) const
{
    // Room for the marks of dropped errors and lines, at their longest.
    qint64 room = m_maxBytes - 2 * itemBytes(droppedMark(std::numeric_limits<qint64>::max())) - 16;
    Texts texts;
    // The return value is placed first and only cut, never dropped, so errors and console share
    // what it leaves.
    texts.returnValue = ScriptText::shortenJson(returnValue, room - stringFrame(m_form), m_form);
    room -= itemBytes(texts.returnValue);
    QList<qint64> errorBytes;
    for (const QString &error : errors)
        errorBytes.append(itemBytes(error, room));
    qint64 errorsLeftOut = 0;
    texts.errors = fitLines(errors, errorBytes, &room, &errorsLeftOut);
    if (errorsLeftOut > 0)
        texts.errors.append(QStringLiteral("[%1 more errors dropped]").arg(errorsLeftOut));
    // Lines dropped while collecting and lines left out here end in one mark.
    qint64 leftOut = m_dropped;
    texts.console = fitLines(m_console, m_consoleBytes, &room, &leftOut);
    if (leftOut > 0)
        texts.console.append(droppedMark(leftOut));
    return texts;
}
