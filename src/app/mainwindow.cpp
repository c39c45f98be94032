#include "mainwindow.h"

#include "app/startup.h"
#include "base/klog.h"

#include <QLabel>

MainWindow::MainWindow(const QStringList &arguments, QWidget *parent) : QMainWindow(parent)
{
    m_simulation = arguments.mid(1).contains(QStringLiteral("simulation"));
    setWindowTitle(QString::fromLatin1(Startup::displayName));
    resize(1280, 800);
    auto *label = new QLabel(this);
    label->setAlignment(Qt::AlignCenter);
    label->setText(m_simulation ? tr("Simulation mode") : QString());
    setCentralWidget(label);
    KLOG_INFO("main", "main window created (simulation=%d)", int(m_simulation));
}

MainWindow::~MainWindow()
{
    KLOG_INFO("main", "main window destroyed");
}
