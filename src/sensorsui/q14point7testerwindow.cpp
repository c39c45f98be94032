/*
 * A test window with a Q14Point7Reader of its own. Start passes the typed port name to the reader
 * and starts it, Stop stops it, and Apply passes a new data pause. Each block the reader reports
 * through dataRead is appended as one hex line using AEMDataHandler::hexText. Reader errors are
 * appended to the same view, prefixed with the port name. The view keeps at most MaxLines lines.
 */
#include "sensorsui/q14point7testerwindow.h"
#include "sensors/aemdatahandler.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

Q14Point7TesterWindow::Q14Point7TesterWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Q14Point7TesterWindow"));
    resize(613, 535);
    setWindowTitle(tr("14point7Tester"));
    auto *start = new QPushButton(tr("Start"), this);
    // Start is named "pushButton_2" and Stop "pushButton", so connectSlotsByName binds them to
    // on_pushButton_2_clicked and on_pushButton_clicked.
    start->setObjectName(QStringLiteral("pushButton_2"));
    auto *stop = new QPushButton(tr("Stop"), this);
    stop->setObjectName(QStringLiteral("pushButton"));
    m_editPortName = new QLineEdit(QStringLiteral("COM11"), this);
    m_editPortName->setObjectName(QStringLiteral("editPortName"));
    auto *pauseLabel = new QLabel(tr("Data pause:"), this);
    m_editDataPause = new QLineEdit(QStringLiteral("40"), this);
    m_editDataPause->setObjectName(QStringLiteral("editDataPause"));
    pauseLabel->setBuddy(m_editDataPause);
    auto *apply = new QPushButton(tr("Apply"), this);
    apply->setObjectName(QStringLiteral("btnDataPauseApply"));
    auto *row = new QHBoxLayout;
    row->addWidget(start);
    row->addWidget(stop);
    row->addWidget(m_editPortName);
    row->addWidget(pauseLabel);
    row->addWidget(m_editDataPause);
    row->addWidget(apply);
    row->addStretch();
    m_text = new QTextEdit(this);
    m_text->setObjectName(QStringLiteral("textEdit"));
    m_text->setReadOnly(true);
    // Once 5000 blocks are reached, the document drops the oldest ones, so a long run cannot grow
    // the view without bound.
    m_text->document()->setMaximumBlockCount(MaxLines);
    QFont mono(QStringLiteral("Courier New"), 10);
    mono.setStyleHint(QFont::Monospace);
    m_text->setFont(mono);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_text);
    // The reader's slots don't follow the on_<object>_<signal> pattern, so they are connected by
    // hand here.
    connect(&m_reader, &Q14Point7Reader::dataRead, this, &Q14Point7TesterWindow::onDataRead);
    connect(&m_reader, &Q14Point7Reader::error, this, &Q14Point7TesterWindow::onError);
    QMetaObject::connectSlotsByName(this);
}

void Q14Point7TesterWindow::on_pushButton_2_clicked()
{
    // The port name is set before start so the reader opens the port that is typed now.
    m_reader.setPortName(m_editPortName->text().trimmed());
    m_reader.start();
}

void Q14Point7TesterWindow::onMessageReceived(const QByteArray &) {}

void Q14Point7TesterWindow::onDataRead(const QByteArray &message)
{
    m_text->append(AEMDataHandler::hexText(message));
}

// The failure is shown where the answers would be.
void Q14Point7TesterWindow::onError(const QString &message)
{
    m_text->append(tr("%1: %2").arg(m_reader.comSettings().portName, message));
}

void Q14Point7TesterWindow::on_pushButton_clicked()
{
    m_reader.stop();
}

void Q14Point7TesterWindow::on_btnDataPauseApply_clicked()
{
    // Text that is not a number is passed on as 0.
    m_reader.setDataPause(m_editDataPause->text().trimmed().toInt(nullptr, 10));
}
