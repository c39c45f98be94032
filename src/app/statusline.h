#pragma once
#include <QLabel>
#include <QObject>

class QStatusBar;

// A problem that lasts, shown beside the status line: the whole text while there is room, else
// cut at its end ("…") so that a message of the status line is read whole beside it. text()
// stays the whole text.
class StatusProblemLabel : public QLabel
{
public:
    explicit StatusProblemLabel(QWidget *parent = nullptr);
    // The problem's head (the text up to its first ": ") stays readable.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Makes room for the status line's messages: while one is shown, the bar's problem labels give
// up the width it needs, down to their heads; they take their whole width back when it goes.
class StatusLineFit : public QObject
{
public:
    explicit StatusLineFit(QStatusBar *bar);
    // Adds a permanent problem label to the bar.
    StatusProblemLabel *addLabel(const QString &objectName);
    // Again after a label's text or visibility changed.
    void fit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QStatusBar *m_bar;
    QList<StatusProblemLabel *> m_labels;
};
