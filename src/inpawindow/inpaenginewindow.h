#pragma once
// The INPA Engine tool window: pick a compiled script (.ipo), Real EDIABAS or the simulator with
// its JSON definition, Start and Stop, the script's text screen and status lines, F1-F10 (with
// Shift 11-20) for its menus. Running is the coordinator's work; the window only collects input
// and shows what arrives.
#include <QString>
#include <QWidget>

class InpaSessionCoordinator;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class InpaEngineWindow : public QWidget
{
    Q_OBJECT

public:
    // Status lines kept below the frame; older ones go first.
    static constexpr int MaxStatusLines = 500;

    explicit InpaEngineWindow(QWidget *parent = nullptr);
    ~InpaEngineWindow() override;

    InpaSessionCoordinator *coordinator() const { return m_coordinator; }

    QLineEdit *ipoPathEdit = nullptr;
    QComboBox *modeCombo = nullptr;
    QLineEdit *simJsonEdit = nullptr;
    QPushButton *browseJsonButton = nullptr;
    QPushButton *startButton = nullptr;
    QPushButton *stopButton = nullptr;
    QPlainTextEdit *output = nullptr;

private slots:
    void onBrowse();
    void onBrowseSimJson();
    void onModeChanged();
    void onStart();
    void onStop();
    void onFrameReady(const QString &frame);
    void onStatusMessage(const QString &message);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void appendText(const QString &text);
    void fitScreen();

    InpaSessionCoordinator *m_coordinator = nullptr;
    // Blocks of the current frame at the top of the output; status lines follow them.
    int m_frameBlocks = 0;
};
