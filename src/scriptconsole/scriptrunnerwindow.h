#pragma once
#include <QString>
#include <QWidget>

class ScriptRunner;

namespace Ui {
class ScriptRunnerWindow;
}

// The interactive front of one script runner: an editor for whole scripts, an output pane of
// time-stamped, coloured lines and a one-line prompt whose history is kept in the settings. What
// commands define stays for the next ones until Stop or the memory limit ends one: the engine is
// then dropped for a fresh one, and the console says so.
class ScriptRunnerWindow : public QWidget
{
    Q_OBJECT
public:
    // Lines the output pane keeps; older ones scroll away.
    static constexpr int MaxOutputLines = 10000;
    // Results, errors and console lines longer than this show their beginning and how much was
    // left out: laying out a long line holds the window for seconds.
    static constexpr int MaxShownChars = 16 * 1024;

    explicit ScriptRunnerWindow(QWidget *parent = nullptr);
    ~ScriptRunnerWindow() override;

    // One output line "[hh:mm:ss] message" in the colour (made readable on the pane).
    void appendOutput(const QString &message, const QString &colour);

    static QString cheatSheet();
    static QString exampleScript();

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_pushButton_clicked();
    void onScriptCompleted(const QString &result);
    void onScriptFailed(const QString &error);
    void onJobCompleted(const QString &jobName, const QString &result);
    void onConsoleOutput(const QString &text);
    void onClearOutput();
    void onLoadExample();
    void onReplSubmit();
    // Stop button and Esc: the running script is interrupted at once.
    void onStop();

private:
    void showBusy(bool busy);

    void applyColours();

    Ui::ScriptRunnerWindow *ui;
    ScriptRunner *runner;
    bool m_applyingColours = false;
    bool m_coloursPending = false;
    bool m_followOutput = true;
};
