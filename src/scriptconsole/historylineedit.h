#pragma once
#include <QLineEdit>
#include <QStringList>

// A one-line prompt with a command history: Up steps to older entries, Down back to newer ones
// and finally to the text that was being typed.
class HistoryLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    static constexpr int maxEntries = 200;

    explicit HistoryLineEdit(QWidget *parent = nullptr);

    // Appends the line unless it is empty or equals the newest entry; ends browsing.
    void addToHistory(const QString &line);
    void setHistory(const QStringList &list);
    QStringList history() const { return m_history; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void browse(int step);

    QStringList m_history;   // oldest first
    int m_historyIndex = -1; // -1: not browsing; 0: the newest entry
    QString m_typedText;
};
