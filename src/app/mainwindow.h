#pragma once
#include <QMainWindow>
#include <QStringList>

// The application's main window.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(const QStringList &arguments, QWidget *parent = nullptr);
    ~MainWindow() override;

    bool simulationMode() const { return m_simulation; }

private:
    bool m_simulation = false;
};
