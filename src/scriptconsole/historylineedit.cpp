/*
 * Keeps a capped list of commands, oldest first, that Up and Down walk from the newest entry.
 * Before the first Up, browse saves the text being typed and gives it back when Down goes past the
 * newest entry. Adding to or replacing the history ends browsing.
 */
#include "scriptconsole/historylineedit.h"

#include <QKeyEvent>

HistoryLineEdit::HistoryLineEdit(QWidget *parent) : QLineEdit(parent) {}

void HistoryLineEdit::addToHistory(const QString &line)
{
    if (line.isEmpty())
        return;
    if (m_history.isEmpty() || m_history.constLast() != line) {
        m_history.append(line);
        // The oldest entries go first.
        while (m_history.size() > maxEntries)
            m_history.removeFirst();
    }
    m_historyIndex = -1;
    m_typedText.clear();
}

void HistoryLineEdit::setHistory(const QStringList &list)
{
    m_history = list;
    if (m_history.size() > maxEntries)
        m_history.remove(0, m_history.size() - maxEntries);
    m_historyIndex = -1;
    m_typedText.clear();
}

void HistoryLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        // Up moves one step older because the index grows; Down moves one step newer.
        browse(event->key() == Qt::Key_Up ? 1 : -1);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void HistoryLineEdit::browse(int step)
{
    if (m_history.isEmpty())
        return;
    if (m_historyIndex == -1 && step > 0)
        m_typedText = text();
    // Down past the newest entry returns to -1, which is the typed text. Up past the oldest entry
    // stays there. With 3 entries, index 2 shows at(0), the oldest.
    m_historyIndex = qBound(-1, m_historyIndex + step, int(m_history.size()) - 1);
    setText(m_historyIndex == -1 ? m_typedText : m_history.at(m_history.size() - 1 - m_historyIndex));
    end(false);
}
