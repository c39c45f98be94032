/*
 * Builds the script console. The editor starts with a cheat sheet from a compiled-in resource. Run
 * and the prompt both hand text to a ScriptRunner, whose signals come back as time-stamped,
 * coloured output lines. Each line keeps the colour it asked for in its character format, so
 * applyColours can work out a readable shade again after a palette or style change. The prompt's
 * history is read from the settings at start and written after each command, and Stop or Esc reach
 * the runner only while it is busy.
 */
#include "scriptconsole/scriptrunnerwindow.h"
#include "ui_scriptrunnerwindow.h"

#include "base/appsettings.h"
#include "base/colorcontrast.h"
#include "base/klog.h"
#include "base/logtext.h"
#include "scripting/scriptrunner.h"
#include "scripting/scripttext.h"

#include <QFile>
#include <QFontDatabase>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>

namespace {

// This is the log category of every message this window writes.
const char *const Log = "scripting.ui";
// The colour a line was given, kept so that a new palette can make it readable again.
constexpr int LineColourProperty = QTextFormat::UserProperty + 1;

// These are the colours lines ask for. appendOutput and applyColours pass each through
// ColorContrast::readableOn against the pane's base colour, so the shade shown can differ.
const char *const Grey = "#aaaaaa";
const char *const ConsoleBlue = "#99ccff";
const char *const JobGreen = "#66ff66";
const char *const JobText = "#eeeeee";
const char *const PromptTeal = "#4ec9b0";
const char *const ResultText = "#d4d4d4";
const char *const ErrorRed = "#ff6666";
const char *const RunBlue = "#66b3ff";

// The editor gets 11 points, and the output, prompt and its label get 10, with the label in bold.
QFont consoleFont(int pointSize, bool bold = false)
{
    QFont font;
    // A missing Cascadia Mono falls back to the system's fixed-width font.
    font.setFamilies(
        {QStringLiteral("Cascadia Mono"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(pointSize);
    if (bold)
        font.setWeight(QFont::Bold);
    return font;
}

} // namespace

// Outside any namespace: the resource's initialiser is declared where it is called.
static QString resourceText(const QString &name)
{
    // Makes the compiled-in resource known before its file is opened. A file that cannot be opened
    // gives an empty string, so the editor or the example starts empty.
    Q_INIT_RESOURCE(scriptconsole);
    QFile file(QStringLiteral(":/scriptconsole/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

ScriptRunnerWindow::ScriptRunnerWindow(QWidget *parent) : QWidget(parent), ui(new Ui::ScriptRunnerWindow)
{
    ui->setupUi(this);
    ui->plainTextEdit->setFont(consoleFont(11));
    // Lines of code keep their layout instead of wrapping at the pane's edge.
    ui->plainTextEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    ui->plainTextEdit->setPlainText(cheatSheet());
    ui->textOutput->setFont(consoleFont(10));
    // The document drops its oldest blocks once it holds more than MaxOutputLines.
    ui->textOutput->document()->setMaximumBlockCount(MaxOutputLines);
    // The pane follows new lines (also through late layout and resizes) unless scrolled back.
    QScrollBar *bar = ui->textOutput->verticalScrollBar();
    // Following is on only while the bar sits at its maximum. Scrolling up turns it off, and
    // scrolling back to the bottom turns it on again.
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { m_followOutput = value == bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        // A larger range, from a new line or a relayout, moves the bar to the end only while
        // following.
        if (m_followOutput)
            bar->setValue(maximum);
    });
    ui->lblPrompt->setFont(consoleFont(10, true));
    ui->lineRepl->setFont(consoleFont(10));
    KLOG_INFO(Log, "ScriptRunnerWindow created");

    // The runner is a child of the window, yet the destructor deletes it explicitly before ui.
    runner = new ScriptRunner(this);
    // The engine outlives its scripts: a script must not keep EDIABAS from the job runner.
    runner->setEndSessionAfterScript(true);
    // Every runner signal is connected before anything can be run.
    connect(runner, &ScriptRunner::scriptCompleted, this, &ScriptRunnerWindow::onScriptCompleted);
    connect(runner, &ScriptRunner::scriptFailed, this, &ScriptRunnerWindow::onScriptFailed);
    connect(runner, &ScriptRunner::jobCompleted, this, &ScriptRunnerWindow::onJobCompleted);
    connect(runner, &ScriptRunner::consoleOutput, this, &ScriptRunnerWindow::onConsoleOutput);
    connect(runner, &ScriptRunner::threadReady, this, [this] {
        KLOG_INFO(Log, "ScriptRunner thread ready");
        appendOutput(tr("Script engine ready."), QLatin1String(Grey));
    });
    connect(runner, &ScriptRunner::engineRenewed, this, [this] {
        KLOG_INFO(Log, "script engine restarted");
        appendOutput(tr("Script engine restarted to free its memory: variables and functions defined "
                        "before are gone."),
                     QLatin1String(Grey));
    });
    connect(ui->btnClear, &QPushButton::clicked, this, &ScriptRunnerWindow::onClearOutput);
    connect(ui->btnExample, &QPushButton::clicked, this, &ScriptRunnerWindow::onLoadExample);
    connect(ui->lineRepl, &QLineEdit::returnPressed, this, &ScriptRunnerWindow::onReplSubmit);
    connect(ui->btnReplRun, &QPushButton::clicked, this, &ScriptRunnerWindow::onReplSubmit);
    connect(ui->btnStop, &QPushButton::clicked, this, &ScriptRunnerWindow::onStop);
    connect(runner, &ScriptRunner::busyChanged, this, &ScriptRunnerWindow::showBusy);
    // Esc anywhere in the console, the prompt and the editor included.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Esc works while focus is in any child of the console, but not in other parts of the
    // application.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &ScriptRunnerWindow::onStop);
    // The console starts with Stop disabled and the status "Idle".
    showBusy(false);

    // The history is stored as one string of newline-joined commands. Empty parts are skipped when
    // it is split.
    const QString stored = AppSettings::instance()
                               .value(QStringLiteral("scripting"), QStringLiteral("replHistory"), QString())
                               .toString();
    if (!stored.isEmpty())
        ui->lineRepl->setHistory(stored.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    ui->lineRepl->setFocus();

    // At this point the loop in applyColours finds no lines; the call sets the prompt label's
    // colour for the current palette.
    applyColours();
    appendOutput(tr("Script console ready. Type JavaScript and click Run."), QLatin1String(Grey));
    appendOutput(tr("Quick commands: type into the >>> prompt at the bottom (Up/Down for history)."),
                 QLatin1String(Grey));
    appendOutput(tr("Available globals: jobRunner, ecu, scripting"), QLatin1String(Grey));
    appendOutput(tr("Try: scripting.listJobs('BMS46DS1') or ecu.getJobDescription('BMS46DS1', "
                    "'STATUS_SINUS')"),
                 QLatin1String(Grey));
}

ScriptRunnerWindow::~ScriptRunnerWindow()
{
    KLOG_INFO(Log, "ScriptRunnerWindow destroyed");
    // The runner returns at once, leaving a thread stuck in a native call to end by itself.
    delete runner;
    delete ui;
}

QString ScriptRunnerWindow::cheatSheet()
{
    return resourceText(QStringLiteral("cheatsheet.js"));
}

QString ScriptRunnerWindow::exampleScript()
{
    return resourceText(QStringLiteral("example.js"));
}

void ScriptRunnerWindow::appendOutput(const QString &message, const QString &colour)
{
    QTextDocument *doc = ui->textOutput->document();
    // A separate cursor is used, so the insertion does not depend on where the user clicked.
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(
        ColorContrast::readableOn(QColor(colour), ui->textOutput->palette().color(QPalette::Base)));
    // The stored value is the requested colour, not the readable shade, so every later recolouring
    // starts from the original.
    format.setProperty(LineColourProperty, colour);
    // A new block is only started in a non-empty document. The first line fills the existing empty
    // block, so the pane has no leading blank line.
    if (!doc->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), format);
    // Inserted as text, never as markup: what a script prints is shown as it is.
    cursor.insertText(
        QStringLiteral("[%1] %2").arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")), message),
        format);
    // The pane's own cursor is moved to the end of the new line.
    ui->textOutput->setTextCursor(cursor);
}

void ScriptRunnerWindow::changeEvent(QEvent *event)
{
    // The base class handles the event first.
    QWidget::changeEvent(event);
    // After the children have their new palettes too: once, whatever number of changes arrive.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) &&
        !m_applyingColours && !m_coloursPending) {
        // m_coloursPending folds a burst of palette or style changes into one queued call.
        // m_applyingColours ignores changes that arrive while applyColours is running.
        m_coloursPending = true;
        // The call is queued, so it runs later from the event loop rather than inside this event.
        QMetaObject::invokeMethod(this, &ScriptRunnerWindow::applyColours, Qt::QueuedConnection);
    }
}

void ScriptRunnerWindow::applyColours()
{
    // The flag is cleared first, so a change during this pass can queue another one.
    m_coloursPending = false;
    m_applyingColours = true;
    const QColor window = palette().color(QPalette::Window);
    ui->lblPrompt->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(ColorContrast::readableOn(QColor(QLatin1String(PromptTeal)), window).name()));
    // Lines already shown take the colour readable on the new background.
    const QColor base = ui->textOutput->palette().color(QPalette::Base);
    QTextDocument *doc = ui->textOutput->document();
    // Walks every fragment of every block. Fragments without the stored colour are left as they
    // are.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString colour = fragment.charFormat().property(LineColourProperty).toString();
            if (colour.isEmpty())
                continue;
            const QColor wanted = ColorContrast::readableOn(QColor(colour), base);
            // A fragment already in the wanted shade is skipped, so an unchanged palette edits
            // nothing.
            if (fragment.charFormat().foreground().color() == wanted)
                continue;
            QTextCursor cursor(doc);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            QTextCharFormat format;
            format.setForeground(wanted);
            // Merging changes only the foreground and keeps LineColourProperty on the fragment for
            // the next palette change.
            cursor.mergeCharFormat(format);
        }
    }
    m_applyingColours = false;
}

void ScriptRunnerWindow::on_pushButton_clicked()
{
    const QString script = ui->plainTextEdit->toPlainText();
    // A script of only whitespace is not run; only a warning is logged.
    if (script.trimmed().isEmpty()) {
        KLOG_WARN(Log, "Run clicked but script is empty");
        return;
    }
    KLOG_INFO(Log, "Run clicked, script length=%d", int(script.size()));
    appendOutput(tr("--- Running script ---"), QLatin1String(RunBlue));
    // The outcome comes back later through onScriptCompleted or onScriptFailed.
    runner->runScript(script);
}

void ScriptRunnerWindow::onScriptCompleted(const QString &result)
{
    KLOG_INFO(Log, "Script completed, result=%s", KLOG_TEXT(result));
    // The text "undefined" prints no line, so such a run shows only its header.
    if (result != QLatin1String("undefined"))
        appendOutput(ScriptText::shorten(result, MaxShownChars), QLatin1String(ResultText));
}

void ScriptRunnerWindow::onScriptFailed(const QString &error)
{
    KLOG_ERROR(Log, "Script failed: %s", KLOG_TEXT(error));
    appendOutput(tr("Script error:"), QLatin1String(ErrorRed));
    // The error text goes on a line of its own, shortened like results.
    appendOutput(ScriptText::shorten(error, MaxShownChars), QLatin1String(ErrorRed));
}

void ScriptRunnerWindow::onJobCompleted(const QString &jobName, const QString &result)
{
    KLOG_INFO(Log, "Job '%s' completed, result length=%d", KLOG_TEXT(jobName), int(result.size()));
    appendOutput(tr("Job '%1' completed:").arg(jobName), QLatin1String(JobGreen));
    // The job's result is shown under its own heading line and shortened like script results.
    appendOutput(ScriptText::shorten(result, MaxShownChars), QLatin1String(JobText));
}

void ScriptRunnerWindow::onConsoleOutput(const QString &text)
{
    KLOG_DEBUG(Log, "JS console: %s", KLOG_TEXT(text));
    appendOutput(QStringLiteral("[JS] ") + ScriptText::shorten(text, MaxShownChars),
                 QLatin1String(ConsoleBlue));
}

void ScriptRunnerWindow::onClearOutput()
{
    KLOG_DEBUG(Log, "Clear output clicked");
    // Clearing removes every line. The block cap set in the constructor still holds for new lines.
    ui->textOutput->clear();
}

void ScriptRunnerWindow::onLoadExample()
{
    KLOG_INFO(Log, "Load example clicked");
    ui->plainTextEdit->setPlainText(exampleScript());
    KLOG_DEBUG(Log, "Example loaded into editor");
}

void ScriptRunnerWindow::onReplSubmit()
{
    // The trimmed text is what is echoed, run, stored and saved.
    const QString command = ui->lineRepl->text().trimmed();
    if (command.isEmpty())
        return;
    KLOG_INFO(Log, "REPL submit: %s", KLOG_TEXT(command));
    appendOutput(QStringLiteral(">>> ") + command, QLatin1String(PromptTeal));
    // The command is run before it enters the history. The whole history is then written back to
    // the settings as one newline-joined string.
    runner->runScript(command);
    ui->lineRepl->addToHistory(command);
    AppSettings::instance().setValue(QStringLiteral("scripting"), QStringLiteral("replHistory"),
                                     ui->lineRepl->history().join(QLatin1Char('\n')));
    // The prompt is emptied and keeps focus for the next command.
    ui->lineRepl->clear();
    ui->lineRepl->setFocus();
}

void ScriptRunnerWindow::onStop()
{
    // Nothing happens while idle, so Esc with nothing running is harmless to the runner.
    if (!runner->isBusy())
        return;
    KLOG_INFO(Log, "Stop requested");
    runner->stop();
}

void ScriptRunnerWindow::showBusy(bool busy)
{
    // Stop is enabled only while a script runs.
    ui->btnStop->setEnabled(busy);
    ui->lblStatus->setText(busy ? tr("Running... (Esc or Stop ends it)") : tr("Idle"));
    // Bold while running: seen at a glance without a colour of its own.
    QFont font = ui->lblStatus->font();
    font.setBold(busy);
    ui->lblStatus->setFont(font);
}
