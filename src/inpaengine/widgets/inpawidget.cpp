/*
 * Builds a fixed widget tree (a title bar, a black screen frame, ten function-key labels and a
 * status line) and keeps it in step with a UIProvider and a MainScheduler after attach(). Title
 * and menu changes travel through a shared InpaWidgetRelay. Lambdas that run with the model as
 * context copy its title and items and emit them, so the widget gets snapshots. Repaints, message
 * boxes, info boxes and script exit connect straight to slots. F1 to F10 are posted to the
 * scheduler as queued calls while a scheduler is attached and the script runs, and detach() undoes
 * every connection that attach() made.
 */
#include "inpaengine/widgets/inpawidget.h"

#include "base/colorcontrast.h"
#include "base/klog.h"
#include "inpaengine/ipoprogram.h"
#include "inpaengine/mainscheduler.h"
#include "inpaengine/systemfunctions.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QVBoxLayout>

#define INPA_LOG "inpaengine"

namespace Inpa {

namespace {

// Number of function keys. m_keys holds exactly this many labels, with index 0 to 9 for F1 to F10.
constexpr int kKeys = 10;
// Characters of an info-box title kept in the status line.
constexpr int kInfoTitleChars = 60;

// The colours of the script screen, each text made readable on its background.
QString colour(const char *text, const char *background)
{
    // Gives a colour name for a style sheet; ColorContrast adjusts the text colour so it stays
    // readable on the background.
    return ColorContrast::readableOn(QColor(QLatin1String(text)), QColor(QLatin1String(background))).name();
}

// Registers InpaWidget* as a metatype during static initialisation. The constructor names it so
// the variable counts as used.
const int g_registered = qRegisterMetaType<InpaWidget *>();

} // namespace

// Style for one key label: light grey with bold text when the current menu enables the key, dark
// grey otherwise.
QString InpaWidget::keyStyle(bool enabled)
{
    if (enabled)
        return QStringLiteral("background-color: #c0c0c0; color: %1; padding: 2px; border: 1px solid white; "
                              "font-weight: bold;")
            .arg(colour("black", "#c0c0c0"));
    return QStringLiteral("background-color: #808080; color: %1; padding: 2px; border: 1px solid #404040;")
        .arg(colour("#404040", "#808080"));
}

InpaWidget::InpaWidget(QWidget *parent) : QWidget(parent)
{
    Q_UNUSED(g_registered);
    setWindowTitle(QStringLiteral("INPA Runtime"));
    setMinimumSize(900, 600);
    setFocusPolicy(Qt::StrongFocus);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(2);
    layout->setContentsMargins(4, 4, 4, 4);

    m_title = new QLabel(QStringLiteral("INPA - No Script Loaded"), this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setStyleSheet(
        QStringLiteral("background-color: #000080; color: %1; font-weight: bold; padding: 4px;")
            .arg(colour("white", "#000080")));
    layout->addWidget(m_title);

    m_screen = new QFrame(this);
    m_screen->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_screen->setStyleSheet(QStringLiteral("background-color: black;"));
    m_screen->setMinimumHeight(200);
    // Stretch 1 gives the screen frame all the spare height.
    layout->addWidget(m_screen, 1);

    auto *bar = new QFrame(this);
    bar->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bar->setStyleSheet(QStringLiteral("background-color: #c0c0c0;"));
    auto *keys = new QHBoxLayout(bar);
    keys->setSpacing(4);
    keys->setContentsMargins(4, 2, 4, 2);
    // Labels start as F1 to F10 and look disabled until the first menu arrives.
    for (int i = 1; i <= kKeys; ++i) {
        auto *key = new QLabel(QStringLiteral("F%1").arg(i), bar);
        key->setAlignment(Qt::AlignCenter);
        key->setFixedWidth(80);
        key->setStyleSheet(
            QStringLiteral("background-color: #808080; color: %1; padding: 2px; border: 1px solid "
                           "#404040;")
                .arg(colour("black", "#808080")));
        keys->addWidget(key);
        m_keys.append(key);
    }
    keys->addStretch();
    layout->addWidget(bar);

    m_status = new QLabel(QStringLiteral("Ready - Open an .IPO file to begin"), this);
    m_status->setStyleSheet(QStringLiteral("background-color: #c0c0c0; color: %1; padding: 2px;")
                                .arg(colour("black", "#c0c0c0")));
    layout->addWidget(m_status);
}

// Queues stopScreen to the scheduler only if it still exists (m_scheduler is a QPointer), then
// drops every connection in detach().
InpaWidget::~InpaWidget()
{
    m_running = false;
    if (m_scheduler)
        QMetaObject::invokeMethod(m_scheduler.data(), &MainScheduler::stopScreen, Qt::QueuedConnection);
    m_status->setText(QStringLiteral("Stopped"));
    detach();
}

void InpaWidget::setProgram(std::unique_ptr<IpoProgram> program)
{
    m_program = std::move(program);
}

void InpaWidget::detach()
{
    // Disconnecting by handle also removes the lambda connections whose receiver is ui itself,
    // which the widget's own destruction would not end.
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    // Drops only the widget's share; a lambda still queued on the model's side keeps the relay
    // alive.
    m_relay.reset();
    m_ui = nullptr;
    m_scheduler = nullptr;
    m_running = false;
}

void InpaWidget::attach(UIProvider *ui, MainScheduler *scheduler)
{
    // Starting from a clean state means a second attach() does not double the connections.
    detach();
    m_ui = ui;
    m_scheduler = scheduler;
    m_running = scheduler != nullptr;
    if (ui) {
        // The relay outlives the widget while the model's lambdas still hold it.
        auto relay = std::make_shared<InpaWidgetRelay>();
        m_relay = relay;
        m_connections << connect(relay.get(), &InpaWidgetRelay::screenChanged, this,
                                 &InpaWidget::onScreenChanged);
        m_connections << connect(relay.get(), &InpaWidgetRelay::menuChanged, this,
                                 &InpaWidget::onMenuChanged);
        // With ui as context, these lambdas read ui->title and ui->items on the model's thread and
        // emit them through the relay. The relay's connections to this widget then deliver them as
        // queued calls when emitted from another thread.
        m_connections << connect(ui, &UIProvider::screenChanged, ui,
                                 [ui, relay] { emit relay->screenChanged(ui->title); });
        m_connections << connect(ui, &UIProvider::menuChanged, ui,
                                 [ui, relay] { emit relay->menuChanged(ui->items); });
        m_connections << connect(ui, &UIProvider::needsRepaint, this, &InpaWidget::onNeedsRepaint);
        m_connections << connect(ui, &UIProvider::showMessageBox, this, &InpaWidget::onShowMessageBox);
        m_connections << connect(ui, &UIProvider::showInfoBox, this, &InpaWidget::onShowInfoBox);
    }
    if (scheduler)
        m_connections << connect(scheduler, &MainScheduler::scriptExited, this, &InpaWidget::onScriptExited);
}

void InpaWidget::onScreenChanged(const QString &title)
{
    // An empty title keeps the previous one.
    if (!title.isEmpty())
        m_title->setText(QStringLiteral("INPA - %1").arg(title));
    m_screen->update();
}

// First resets all ten keys, so a key missing from the new menu goes back to its name and the
// disabled style. Entries numbered outside 1 to 10 are skipped, and an entry without text shows
// its key name. For example, an enabled item number 3 with text "Exit" sets m_keys[2].
void InpaWidget::onMenuChanged(const QList<MenuItemEntry> &items)
{
    for (int i = 0; i < kKeys; ++i) {
        m_keys.at(i)->setText(QStringLiteral("F%1").arg(i + 1));
        m_keys.at(i)->setStyleSheet(keyStyle(false));
    }
    for (const MenuItemEntry &item : items) {
        if (item.number < 1 || item.number > kKeys)
            continue;
        QLabel *key = m_keys.at(item.number - 1);
        key->setText(item.text.isEmpty() ? QStringLiteral("F%1").arg(item.number) : item.text);
        key->setStyleSheet(keyStyle(item.enabled));
    }
}

void InpaWidget::onNeedsRepaint()
{
    m_screen->update();
}

void InpaWidget::onShowMessageBox(const QString &title, const QString &text)
{
    KLOG_DEBUG(INPA_LOG, "[MESSAGEBOX]%s | %s", toLogText(title).toLatin1().constData(),
               toLogText(text).toLatin1().constData());
    // Title and text are clipped the way the script screen clips them before the modal box opens.
    QMessageBox::information(this, clippedText(title, UIProvider::kMaxTitleChars), clippedBoxText(text),
                             QMessageBox::Ok);
}

void InpaWidget::onShowInfoBox(const QString &title, const QString &text)
{
    KLOG_DEBUG(INPA_LOG, "[INFOBOX]%s | %s", toLogText(title).toLatin1().constData(),
               toLogText(text).toLatin1().constData());
    m_status->setText(QStringLiteral("INFO: %1").arg(title.left(kInfoTitleChars)));
}

void InpaWidget::onScriptExited()
{
    m_running = false;
    m_status->setText(QStringLiteral("Script exited"));
}

void InpaWidget::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // Other keys go to the base class. Qt's F-key codes are consecutive, so F1 to F10 map to n = 1
    // to 10.
    if (key < Qt::Key_F1 || key > Qt::Key_F10) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int n = key - Qt::Key_F1 + 1;
    // Keys are posted only while running. After scriptExited or a detach they are logged and
    // dropped.
    if (m_scheduler && m_running) {
        KLOG_DEBUG(INPA_LOG, "KeyPress: F%d dispatching to scheduler", n);
        QMetaObject::invokeMethod(
            m_scheduler.data(), [s = m_scheduler.data(), n] { s->handleFKey(n); }, Qt::QueuedConnection);
        return;
    }
    KLOG_DEBUG(INPA_LOG, "KeyPress: F%d NOT dispatched (scheduler=%d running=%d)", n, m_scheduler ? 1 : 0,
               m_running ? 1 : 0);
}

} // namespace Inpa
