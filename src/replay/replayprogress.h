#pragma once
#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// The progress of a replay under the status strip: rows (or bytes while a CSV log is indexed) and
// a Cancel button. Hidden while nothing loads.
class ReplayProgress : public QWidget
{
    Q_OBJECT
public:
    explicit ReplayProgress(QWidget *parent = nullptr);

    void startBytes(qint64 total);
    void setBytes(qint64 done, qint64 total);
    void startRows(int total);
    static constexpr int BarIntervalMs = 100;

    // The bar follows at most every BarIntervalMs; rows() at once.
    void addRows(int rows);
    void finish();

    int rows() const { return m_rows; }
    QProgressBar *bar() const { return m_bar; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    void cancelRequested();

private:
    QProgressBar *m_bar;
    QPushButton *m_cancel;
    int m_rows = 0;
    QElapsedTimer m_sinceBar;
};
