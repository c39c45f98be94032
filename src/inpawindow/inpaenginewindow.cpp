#include "inpawindow/inpaenginewindow.h"

#include "base/klog.h"
#include "inpahost/inpasessioncoordinator.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtMath>

#define INPA_LOG "inpaengine"

namespace {

// F1-F10 give 1-10, with Shift 11-20; 0 for every other key.
int functionKeyNumber(const QKeyEvent *event)
{
    const int key = event->key();
    if (key < Qt::Key_F1 || key > Qt::Key_F10)
        return 0;
    const int number = key - Qt::Key_F1 + 1;
    return event->modifiers().testFlag(Qt::ShiftModifier) ? number + 10 : number;
}

// Consolas where installed, else the system's fixed-width font: asking for a missing family
// would make Qt search its aliases and warn about it.
QFont outputFont()
{
    const QString wanted = QStringLiteral("Consolas");
    QFont font = QFontDatabase::families().contains(wanted, Qt::CaseInsensitive)
                     ? QFont(wanted)
                     : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(10);
    return font;
}

} // namespace

InpaEngineWindow::InpaEngineWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("INPA Engine (Phase 1 Test)"));
    setFocusPolicy(Qt::StrongFocus);

    m_coordinator = new InpaSessionCoordinator(this);

    auto *layout = new QVBoxLayout(this);

    auto *fileRow = new QHBoxLayout;
    ipoPathEdit = new QLineEdit(this);
    ipoPathEdit->setObjectName(QStringLiteral("ipoPathEdit"));
    ipoPathEdit->setPlaceholderText(QStringLiteral("Path to .ipo file ..."));
    auto *browseButton = new QPushButton(QStringLiteral("Browse..."), this);
    browseButton->setObjectName(QStringLiteral("browseButton"));
    fileRow->addWidget(ipoPathEdit, 1);
    fileRow->addWidget(browseButton);
    layout->addLayout(fileRow);

    auto *modeRow = new QHBoxLayout;
    modeRow->addWidget(new QLabel(QStringLiteral("EDIABAS:"), this));
    modeCombo = new QComboBox(this);
    modeCombo->setObjectName(QStringLiteral("modeCombo"));
    modeCombo->addItem(QStringLiteral("Real"));
    modeCombo->addItem(QStringLiteral("Simulator"));
    modeCombo->setCurrentIndex(0);
    modeRow->addWidget(modeCombo);
    simJsonEdit = new QLineEdit(this);
    simJsonEdit->setObjectName(QStringLiteral("simJsonEdit"));
    simJsonEdit->setPlaceholderText(QStringLiteral("Simulator JSON (e.g. MSD80.json) ..."));
    modeRow->addWidget(simJsonEdit, 1);
    browseJsonButton = new QPushButton(QStringLiteral("Browse JSON..."), this);
    browseJsonButton->setObjectName(QStringLiteral("browseJsonButton"));
    modeRow->addWidget(browseJsonButton);
    layout->addLayout(modeRow);

    auto *buttonRow = new QHBoxLayout;
    startButton = new QPushButton(QStringLiteral("Start"), this);
    startButton->setObjectName(QStringLiteral("startButton"));
    stopButton = new QPushButton(QStringLiteral("Stop"), this);
    stopButton->setObjectName(QStringLiteral("stopButton"));
    stopButton->setEnabled(false);
    buttonRow->addWidget(startButton);
    buttonRow->addWidget(stopButton);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);

    output = new QPlainTextEdit(this);
    output->setObjectName(QStringLiteral("output"));
    output->setReadOnly(true);
    output->setFocusPolicy(Qt::NoFocus);
    output->setFont(outputFont());
    // The screen is 80 columns; wrapping would break its rows apart.
    output->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(output, 1);

    connect(m_coordinator, &InpaSessionCoordinator::frameReady, this, &InpaEngineWindow::onFrameReady);
    connect(m_coordinator, &InpaSessionCoordinator::statusMessage, this, &InpaEngineWindow::onStatusMessage);
    connect(m_coordinator, &InpaSessionCoordinator::scriptStarted, this, [this] {
        startButton->setEnabled(false);
        stopButton->setEnabled(true);
        setFocus(Qt::OtherFocusReason);
    });
    connect(m_coordinator, &InpaSessionCoordinator::scriptFinished, this, [this] {
        startButton->setEnabled(true);
        stopButton->setEnabled(false);
    });
    connect(browseButton, &QPushButton::clicked, this, &InpaEngineWindow::onBrowse);
    connect(browseJsonButton, &QPushButton::clicked, this, &InpaEngineWindow::onBrowseSimJson);
    connect(modeCombo, &QComboBox::currentIndexChanged, this, &InpaEngineWindow::onModeChanged);
    connect(startButton, &QPushButton::clicked, this, &InpaEngineWindow::onStart);
    connect(stopButton, &QPushButton::clicked, this, &InpaEngineWindow::onStop);

    onModeChanged();
    fitScreen();
}

// At least 700 x 500, and large enough for a whole frame (title, 30 rows of 80 characters, menu
// line) and a few status lines without scrolling, also once a sub-window's title bar takes its
// share; the MDI area may still shrink it.
void InpaEngineWindow::fitScreen()
{
    resize(700, 500);
    layout()->activate();
    // The height of a line and the width of a row as the output lays them out.
    QTextDocument *doc = output->document();
    output->setPlainText(QString(81, QLatin1Char('M')));
    const qreal lineHeight = doc->firstBlock().layout()->lineAt(0).height();
    const qreal rowWidth = doc->firstBlock().layout()->lineAt(0).naturalTextWidth();
    output->clear();
    const int margins = 2 * (output->frameWidth() + qCeil(doc->documentMargin()));
    const QSize wanted(qCeil(rowWidth) + margins, qCeil(lineHeight * 38) + margins);
    resize(size() + (wanted - output->size()).expandedTo(QSize(0, 0)));
}

// The coordinator, a child, goes with the window and takes the script and session along.
InpaEngineWindow::~InpaEngineWindow() = default;

void InpaEngineWindow::onBrowse()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open IPO file"), QString(),
                                                      QStringLiteral("IPO files (*.ipo)"));
    if (!path.isEmpty())
        ipoPathEdit->setText(path);
}

void InpaEngineWindow::onBrowseSimJson()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open simulator JSON"), QString(),
                                                      QStringLiteral("JSON files (*.json)"));
    if (!path.isEmpty())
        simJsonEdit->setText(path);
}

void InpaEngineWindow::onModeChanged()
{
    const bool simulator = modeCombo->currentIndex() == 1;
    simJsonEdit->setEnabled(simulator);
    browseJsonButton->setEnabled(simulator);
}

void InpaEngineWindow::onStart()
{
    const QString ipoPath = ipoPathEdit->text().trimmed();
    if (ipoPath.isEmpty()) {
        appendText(QStringLiteral("[error] No IPO path specified.\n"));
        return;
    }
    const bool simulator = modeCombo->currentIndex() == 1;
    const QString json = simJsonEdit->text().trimmed();
    if (simulator && json.isEmpty()) {
        appendText(QStringLiteral("[error] Simulator mode selected but no JSON specified.\n"));
        return;
    }
    m_coordinator->setMode(simulator ? 1 : 0, json);
    output->clear();
    m_frameBlocks = 0;
    m_coordinator->startScript(ipoPath);
}

void InpaEngineWindow::onStop()
{
    m_coordinator->stopScript();
}

void InpaEngineWindow::onFrameReady(const QString &frame)
{
    output->setPlainText(frame.endsWith(QLatin1Char('\n')) ? frame : frame + QLatin1Char('\n'));
    // The frame ends with a line feed: the empty block after it is where status lines go.
    m_frameBlocks = output->document()->blockCount() - 1;
}

void InpaEngineWindow::onStatusMessage(const QString &message)
{
    appendText(QLatin1Char('[') + message + QStringLiteral("]\n"));
}

// Appends at the end of the output; a script that reports every cycle keeps at most
// MaxStatusLines lines below the frame, dropping the oldest.
void InpaEngineWindow::appendText(const QString &text)
{
    QTextDocument *doc = output->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    const int excess = doc->blockCount() - 1 - m_frameBlocks - MaxStatusLines;
    if (excess > 0) {
        QTextCursor oldest(doc->findBlockByNumber(m_frameBlocks));
        oldest.setPosition(doc->findBlockByNumber(m_frameBlocks + excess).position(),
                           QTextCursor::KeepAnchor);
        oldest.removeSelectedText();
    }
}

bool InpaEngineWindow::event(QEvent *event)
{
    // While a script runs, F1-F10 are its menu keys, not the main window's shortcuts.
    if (event->type() == QEvent::ShortcutOverride && m_coordinator->isRunning()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() >= Qt::Key_F1 && key->key() <= Qt::Key_F10) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void InpaEngineWindow::keyPressEvent(QKeyEvent *event)
{
    const int number = functionKeyNumber(event);
    if (number == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    KLOG_DEBUG(INPA_LOG, "F-key pressed -> sendFKey(%d)", number);
    m_coordinator->sendFKey(number);
    event->accept();
}
