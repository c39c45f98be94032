/*
 * A dialog that lists serial ports found on a pool thread, plus static helpers that sort, score
 * and rank ports to choose one without the dialog. scanPorts uses a replacement enumerator set
 * through setPortEnumerator, or QSerialPortInfo when none is set, and then sorts COM ports by
 * number. The enumerator lives in a mutex-guarded function-local static shared by every dialog and
 * thread. The dialog tracks one scan at a time through m_watcher, and dropWatcher detaches an
 * older scan so its result never reaches the list. scorePort adds points for known adapter makers,
 * descriptions and vendor ids and subtracts for Bluetooth, emulator and some system ports.
 * tryAutoDetect returns the top-ranked port only when it clearly beats the second.
 */
#include "serialportpickerdialog.h"

#include "base/klog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMutex>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <climits>

#define PICKER_LOG "portpicker"

namespace {

// The mutex exists because setPortEnumerator can run on the GUI thread while scanPorts reads the
// enumerator on a pool thread.
struct EnumeratorSlot
{
    QMutex mutex;
    SerialPortPickerDialog::PortEnumerator enumerator;
};

EnumeratorSlot &enumeratorSlot()
{
    // A function-local static is initialized once, and C++ makes that initialization thread-safe.
    static EnumeratorSlot slot;
    return slot;
}

QList<SerialPortPickerDialog::PortInfo> systemPorts()
{
    QList<SerialPortPickerDialog::PortInfo> ports;
    const QList<QSerialPortInfo> available = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : available) {
        SerialPortPickerDialog::PortInfo port;
        port.portName = info.portName();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serialNumber = info.serialNumber();
        // The ids are kept only when both are present; otherwise hasIds stays false and scorePort
        // gives no vendor bonus.
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
            port.vendorId = info.vendorIdentifier();
            port.productId = info.productIdentifier();
            port.hasIds = true;
        }
        ports << port;
    }
    return ports;
}

// The match is a case-sensitive substring test, so callers pass lower-cased text and lower-case
// words.
bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *word : words) {
        if (text.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

} // namespace

SerialPortPickerDialog::SerialPortPickerDialog(QWidget *parent, const QString &preselectPort)
    : QDialog(parent), m_preselectPort(preselectPort)
{
    setWindowTitle(tr("Select serial port"));
    setMinimumSize(420, 320);

    m_status = new QLabel(tr("Scanning serial ports…"), this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("listPorts"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);

    // Ports the system does not enumerate (pty pairs, remapped adapters) can be typed in.
    auto *portLabel = new QLabel(tr("Port:"), this);
    m_portEdit = new QLineEdit(this);
    m_portEdit->setObjectName(QStringLiteral("editPort"));
    m_portEdit->setPlaceholderText(tr("Select a port above or type its name"));
    portLabel->setBuddy(m_portEdit);

    m_refresh = new QPushButton(tr("Refresh"), this);
    m_refresh->setObjectName(QStringLiteral("btnRefresh"));
    m_use = new QPushButton(tr("Use selected"), this);
    m_use->setObjectName(QStringLiteral("btnUse"));
    m_use->setDefault(true);
    m_use->setEnabled(false);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("btnCancel"));

    auto *portRow = new QHBoxLayout;
    portRow->addWidget(portLabel);
    portRow->addWidget(m_portEdit, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_refresh);
    buttons->addStretch();
    buttons->addWidget(m_use);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_list, 1);
    layout->addLayout(portRow);
    layout->addLayout(buttons);

    connect(m_refresh, &QPushButton::clicked, this, &SerialPortPickerDialog::onRefreshClicked);
    connect(m_use, &QPushButton::clicked, this, &SerialPortPickerDialog::onAccept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Choosing a row copies its port name into the edit, so the edit holds what Use will accept.
    // The current item is null when the list is cleared, and the edit then keeps its text.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *current) {
        if (current)
            m_portEdit->setText(current->data(Qt::UserRole).toString());
        updateAcceptButton();
    });
    // A typed name enables Use even when no row is selected.
    connect(m_portEdit, &QLineEdit::textChanged, this, &SerialPortPickerDialog::updateAcceptButton);
    connect(m_list, &QListWidget::itemActivated, this, &SerialPortPickerDialog::onListItemActivated);

    // Queued, so the first scan starts once the event loop runs, after the constructor has
    // returned.
    QMetaObject::invokeMethod(this, &SerialPortPickerDialog::onRefreshClicked, Qt::QueuedConnection);
}

SerialPortPickerDialog::~SerialPortPickerDialog()
{
    // A running scan finishes on its pool thread; its result is dropped.
    dropWatcher();
}

void SerialPortPickerDialog::dropWatcher()
{
    if (!m_watcher)
        return;
    // Disconnecting first stops its finished signal from reaching onScanFinished. deleteLater lets
    // the event loop free the watcher later.
    m_watcher->disconnect(this);
    m_watcher->deleteLater();
    m_watcher = nullptr;
}

void SerialPortPickerDialog::updateAcceptButton()
{
    // While a scan runs, Use stays disabled even if a name is typed.
    const bool scanning = m_watcher && !m_watcher->isFinished();
    m_use->setEnabled(!scanning &&
                      (m_list->currentItem() != nullptr || !m_portEdit->text().trimmed().isEmpty()));
}

void SerialPortPickerDialog::onRefreshClicked()
{
    m_status->setText(tr("Scanning serial ports…"));
    m_list->clear();
    m_use->setEnabled(false);
    // Refresh stays disabled until onScanFinished, so scans do not pile up from repeated clicks.
    m_refresh->setEnabled(false);
    dropWatcher();
    m_watcher = new QFutureWatcher<QList<PortInfo>>(this);
    connect(m_watcher, &QFutureWatcherBase::finished, this, &SerialPortPickerDialog::onScanFinished);
    // scanPorts is static and takes no dialog state, so the pool thread never touches the widgets.
    m_watcher->setFuture(
        QtConcurrent::run(QThreadPool::globalInstance(), &SerialPortPickerDialog::scanPorts));
}

void SerialPortPickerDialog::onScanFinished()
{
    // Guards against a finish that arrives when no watcher is held any more.
    if (!m_watcher)
        return;
    populateList(m_watcher->result());
    m_refresh->setEnabled(true);
    updateAcceptButton();
}

void SerialPortPickerDialog::populateList(const QList<PortInfo> &ports)
{
    m_list->clear();
    // An empty result leaves only the status text; Use then depends on a typed name.
    if (ports.isEmpty()) {
        m_status->setText(tr("No serial ports detected."));
        return;
    }
    m_status->setText(tr("%1 port(s) detected.").arg(ports.size()));
    for (const PortInfo &port : ports) {
        auto *item = new QListWidgetItem(itemText(port), m_list);
        item->setData(Qt::UserRole, port.portName);
        // The match ignores case, so "com3" preselects "COM3". setCurrentItem also fills the edit
        // through currentItemChanged, and if several ports match, the last one wins.
        if (!m_preselectPort.isEmpty() && m_preselectPort.compare(port.portName, Qt::CaseInsensitive) == 0)
            m_list->setCurrentItem(item);
    }
}

void SerialPortPickerDialog::onAccept()
{
    // The edit wins over the list. Because a selection is copied into the edit, a name typed
    // afterwards overrides it.
    QString port = m_portEdit->text().trimmed();
    if (port.isEmpty() && m_list->currentItem())
        port = m_list->currentItem()->data(Qt::UserRole).toString();
    // With no name at all, the dialog stays open.
    if (port.isEmpty())
        return;
    m_selectedPort = port;
    accept();
}

void SerialPortPickerDialog::onListItemActivated()
{
    onAccept();
}

// For example, a port "COM3" with description "USB Serial Port" and manufacturer "FTDI" gives
// "COM3 — USB Serial Port  [FTDI]".
QString SerialPortPickerDialog::itemText(const PortInfo &port)
{
    QString text = port.portName;
    if (!port.description.isEmpty())
        text += QStringLiteral(" — %1").arg(port.description);
    if (!port.manufacturer.isEmpty())
        text += QStringLiteral("  [%1]").arg(port.manufacturer);
    return text;
}

void SerialPortPickerDialog::setPortEnumerator(const PortEnumerator &enumerator)
{
    EnumeratorSlot &slot = enumeratorSlot();
    QMutexLocker lock(&slot.mutex);
    slot.enumerator = enumerator;
}

// Returns the number of a "COMn" name, for example "COM12" gives 12. Any other name, such as
// "COM", "COM1a" or a Unix device path, gives INT_MAX so it sorts after every COM port.
int SerialPortPickerDialog::comPortNumber(const QString &portName)
{
    if (!portName.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return INT_MAX;
    const QString rest = portName.mid(3);
    if (rest.isEmpty())
        return INT_MAX;
    // Only plain digits pass, so signs and spaces are rejected before toInt sees the text; a
    // number too large for int then fails ok and also gives INT_MAX.
    for (const QChar c : rest) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return INT_MAX;
    }
    bool ok = false;
    const int number = rest.toInt(&ok, 10);
    return ok ? number : INT_MAX;
}

void SerialPortPickerDialog::sortPorts(QList<PortInfo> &ports)
{
    // Numbers compare first, so COM3 comes before COM12, although "COM12" is smaller as text.
    // Names with the same number, and all non-COM names, fall back to a case-sensitive text order.
    std::stable_sort(ports.begin(), ports.end(), [](const PortInfo &a, const PortInfo &b) {
        const int na = comPortNumber(a.portName);
        const int nb = comPortNumber(b.portName);
        if (na != nb)
            return na < nb;
        return a.portName.compare(b.portName, Qt::CaseSensitive) < 0;
    });
}

QList<SerialPortPickerDialog::PortInfo> SerialPortPickerDialog::scanPorts()
{
    PortEnumerator enumerator;
    {
        EnumeratorSlot &slot = enumeratorSlot();
        QMutexLocker lock(&slot.mutex);
        // The enumerator is copied under the lock and called outside it, so a slow enumerator does
        // not block setPortEnumerator.
        enumerator = slot.enumerator;
    }
    QList<PortInfo> ports = enumerator ? enumerator() : systemPorts();
    sortPorts(ports);
    return ports;
}

// For example, manufacturer "FTDI", description "USB Serial Port" and vendor 0x0403 score 100 + 30
// + 50 = 180. Manufacturer "Microsoft" with "Standard Serial over Bluetooth Link" scores 10 − 200
// − 150 = −340.
qint32 SerialPortPickerDialog::scorePort(const PortInfo &port)
{
    const QString mfr = port.manufacturer.toLower();
    const QString desc = port.description.toLower();
    qint32 score = 0;

    // The manufacturer checks form an else-if chain, so only the first matching maker counts.
    if (mfr.contains(QLatin1String("ftdi")))
        score += 100;
    else if (containsAny(mfr, {"silicon", "silabs", "cp210"}))
        score += 80;
    else if (containsAny(mfr, {"prolific", "pl2303"}))
        score += 60;
    else if (containsAny(mfr, {"wch", "qinheng", "ch340", "ch341"}))
        score += 50;
    else if (containsAny(mfr, {"microchip", "mcp2200"}))
        score += 40;
    else if (containsAny(mfr, {"texas instruments", "ti "}))
        score += 30;

    // The description is scored separately, so an FTDI adapter can earn both the manufacturer
    // bonus and this one.
    if (containsAny(desc, {"ft232", "ft2232", "ftdi"}))
        score += 50;
    else if (containsAny(desc, {"usb uart", "usb serial"}))
        score += 30;
    else if (desc.contains(QLatin1String("serial")))
        score += 10;

    // Vendor bonuses apply only when scanning found both ids.
    if (port.hasIds) {
        switch (port.vendorId) {
        case 0x0403:
            score += 50;
            break;
        case 0x10C4:
            score += 40;
            break;
        case 0x067B:
            score += 30;
            break;
        case 0x1A86:
            score += 20;
            break;
        default:
            break;
        }
    }

    const bool bluetooth = desc.contains(QLatin1String("bluetooth"));
    const bool emulator = desc.contains(QLatin1String("emulator"));
    // This Microsoft penalty stacks with the Bluetooth penalty below. Emulators are likewise hit
    // twice: −300 above and −150 below.
    if (mfr.contains(QLatin1String("microsoft")))
        score -= bluetooth ? 200 : 100;
    if (mfr.contains(QLatin1String("intel")) && desc.contains(QLatin1String("management")))
        score -= 200;
    // com0com virtual pairs, by their author's name or their own description.
    if (containsAny(mfr, {"vyacheslav", "frolov"}) || desc.contains(QLatin1String("com0com")) || emulator)
        score -= 300;
    if (bluetooth)
        score -= 150;
    if (emulator)
        score -= 150;

    KLOG_DEBUG(PICKER_LOG, "scorePort: %s | mfr=%s | desc=%s | vid=%u | pid=%u | score=%d",
               qUtf8Printable(port.portName), qUtf8Printable(port.manufacturer),
               qUtf8Printable(port.description), port.hasIds ? unsigned(port.vendorId) : 0u,
               port.hasIds ? unsigned(port.productId) : 0u, score);
    return score;
}

QList<SerialPortPickerDialog::RankedPort> SerialPortPickerDialog::rankPorts()
{
    return rankPorts(scanPorts());
}

QList<SerialPortPickerDialog::RankedPort> SerialPortPickerDialog::rankPorts(const QList<PortInfo> &ports)
{
    QList<RankedPort> ranked;
    ranked.reserve(ports.size());
    for (const PortInfo &port : ports)
        ranked.append({scorePort(port), port});
    // The sort is stable, so ports with equal scores keep their sortPorts order, with COM3 still
    // before COM12.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const RankedPort &a, const RankedPort &b) { return a.score > b.score; });
    return ranked;
}

QString SerialPortPickerDialog::tryAutoDetect()
{
    KLOG_DEBUG(PICKER_LOG, "tryAutoDetect: starting port scan");
    return tryAutoDetect(rankPorts());
}

QString SerialPortPickerDialog::tryAutoDetect(const QList<RankedPort> &ranked)
{
    KLOG_DEBUG(PICKER_LOG, "tryAutoDetect: found %d ports", int(ranked.size()));
    for (const RankedPort &r : ranked) {
        KLOG_DEBUG(PICKER_LOG, "  ranked: %s score=%d mfr=%s desc=%s", qUtf8Printable(r.port.portName),
                   r.score, qUtf8Printable(r.port.manufacturer), qUtf8Printable(r.port.description));
    }
    if (ranked.isEmpty()) {
        KLOG_DEBUG(PICKER_LOG, "tryAutoDetect: no ports found");
        return {};
    }
    // A lone port must score at least 1. A lone port at 0 or below falls through to the top-score
    // check and gives an empty name.
    if (ranked.size() == 1 && ranked.first().score >= 1) {
        KLOG_DEBUG(PICKER_LOG, "tryAutoDetect: single candidate -> %s",
                   qUtf8Printable(ranked.first().port.portName));
        return ranked.first().port.portName;
    }
    const qint32 top = ranked.first().score;
    if (top <= 0) {
        KLOG_DEBUG(PICKER_LOG, "tryAutoDetect: top score <= 0, no real adapter");
        return {};
    }
    // Here there are at least two ports: a single one scoring >= 1 was taken above.
    const qint32 second = ranked.at(1).score;
    KLOG_DEBUG(PICKER_LOG, "tryAutoDetect: topScore=%d secondScore=%d", top, second);
    // Two ports are ambiguous when the second scores above zero and at least half the top, with
    // integer division. For example, top 180 and second 90 is ambiguous, while second 80 returns
    // the top port. A second port at 0 or below never blocks the choice.
    if (second >= 1 && second >= top / 2) {
        KLOG_DEBUG(PICKER_LOG, "tryAutoDetect: ambiguous — two plausible candidates");
        return {};
    }
    KLOG_DEBUG(PICKER_LOG, "tryAutoDetect: selected -> %s", qUtf8Printable(ranked.first().port.portName));
    return ranked.first().port.portName;
}
