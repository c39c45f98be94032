#pragma once
#include "sensors/q14point7reader.h"

#include <QWidget>

class QLineEdit;
class QTextEdit;

// A test window with a 14Point7 reader of its own: every answer shown as a line of hex.
class Q14Point7TesterWindow : public QWidget
{
    Q_OBJECT
public:
    // Lines kept in the text view.
    static constexpr int MaxLines = 5000;

    explicit Q14Point7TesterWindow(QWidget *parent = nullptr);

    Q14Point7Reader &reader() { return m_reader; }

public slots:
    void on_pushButton_2_clicked();
    void onMessageReceived(const QByteArray &message);
    void onDataRead(const QByteArray &message);
    void onError(const QString &message);
    void on_pushButton_clicked();
    void on_btnDataPauseApply_clicked();

private:
    Q14Point7Reader m_reader;
    QLineEdit *m_editPortName = nullptr;
    QLineEdit *m_editDataPause = nullptr;
    QTextEdit *m_text = nullptr;
};
