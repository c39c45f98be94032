#pragma once
#include <QDialog>
#include <QFutureWatcher>
#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Finds the serial ports of the machine, scores how much each looks like a USB serial
// adapter (and not a Bluetooth link or a virtual pair), picks the one clear adapter, and
// otherwise lets the user choose one from a list or type a port name the list does not show.
class SerialPortPickerDialog : public QDialog
{
    Q_OBJECT
public:
    struct PortInfo
    {
        QString portName;
        QString description;
        QString manufacturer;
        QString serialNumber;
        quint16 vendorId = 0;
        quint16 productId = 0;
        bool hasIds = false; // both ids reported
    };

    struct RankedPort
    {
        qint32 score = 0;
        PortInfo port;
    };

    using PortEnumerator = std::function<QList<PortInfo>()>;

    // The first scan starts once the event loop runs.
    explicit SerialPortPickerDialog(QWidget *parent = nullptr, const QString &preselectPort = QString());
    ~SerialPortPickerDialog() override;

    // The chosen port after the dialog was accepted; empty otherwise.
    QString selectedPort() const { return m_selectedPort; }

    // The machine's ports ordered by COM number.
    static QList<PortInfo> scanPorts();
    static qint32 scorePort(const PortInfo &port);
    // Scans now and ranks, highest score first; equal scores keep the scan order.
    static QList<RankedPort> rankPorts();
    static QList<RankedPort> rankPorts(const QList<PortInfo> &ports);
    // The one clear adapter, or empty when there is none or two are plausible.
    static QString tryAutoDetect();
    static QString tryAutoDetect(const QList<RankedPort> &ranked);

    // Number after a leading "COM" (any case); INT_MAX for other names.
    static int comPortNumber(const QString &portName);
    static void sortPorts(QList<PortInfo> &ports);
    // Text of a port in the list: name, " — description", "  [manufacturer]".
    static QString itemText(const PortInfo &port);

    // Replaces the system's port enumeration (tests: pty pairs are not enumerated); an empty
    // function restores it.
    static void setPortEnumerator(const PortEnumerator &enumerator);

private slots:
    void onScanFinished();
    void onRefreshClicked();
    void onListItemActivated();
    void onAccept();

private:
    void populateList(const QList<PortInfo> &ports);
    void updateAcceptButton();
    void dropWatcher();

    QLabel *m_status = nullptr;
    QListWidget *m_list = nullptr;
    QLineEdit *m_portEdit = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_use = nullptr;
    QPushButton *m_cancel = nullptr;
    QFutureWatcher<QList<PortInfo>> *m_watcher = nullptr;
    QString m_preselectPort;
    QString m_selectedPort;
};

Q_DECLARE_METATYPE(SerialPortPickerDialog::PortInfo)
