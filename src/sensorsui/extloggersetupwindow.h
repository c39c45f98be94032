#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>

class CJob;
class ExtSourceDataHandler;
class PlotWindow;
class PlotWindowFactory;
class QExtRunnerThread;

namespace Ui {
class ExtLoggerSetupWindow;
}

// The small window from which the user starts an external sensor source: device, serial port and
// baud rate, remembered in the settings group "external_source". Connect opens the source's plot
// window and has ExtSourceManager start its reader; Disconnect stops the chosen device's source.
class ExtLoggerSetupWindow : public QWidget
{
    Q_OBJECT
public:
    enum DeviceId
    {
        AemAirFuelRatio = 1,
        AemBoost = 2,
        PlxRealTime = 3,
        FourteenPoint7 = 4,
        InnovateSerial = 5,
        TechEdgeWbo2 = 7,
        InnovateUsb = 8,
        UsbTinCan = 9,
    };

    struct Device
    {
        QString text;
        int id = 0;
    };

    // The names a source's job and result get.
    struct SourceNames
    {
        QByteArray ecu;
        QByteArray jobName;
        QByteArray resultName;
        QByteArray resultDisplayName;
        QByteArray title;
    };

    // mainWnd opens the plot windows; without one the sources run without a window.
    explicit ExtLoggerSetupWindow(PlotWindowFactory *mainWnd, QWidget *parent = nullptr);
    ~ExtLoggerSetupWindow() override;

    // The devices offered, in display order: those whose reader exists.
    static QList<Device> devices();
    static SourceNames namesFor(int deviceId);
    static const QStringList &baudRates();

    void saveSettings();
    // The message line under the choices.
    QString statusText() const;

public slots:
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_3_clicked();

private:
    void restoreSettings();
    void updateConnectEnabled();
    void showStatus(const QString &text);
    void startAem(int deviceId, const QString &port, int baud);
    void startPlx(const QString &port);
    void start14Point7(const QString &port, int baud);
    void startWbo2(const QString &port, int baud);
    void startCan(const QString &port, int baud);
    void startInnovate(bool usb, const QString &port, int baud);
    PlotWindow *openPlotWindow(const SourceNames &names);
    template <class Reader> bool startReader(int deviceId, const QString &port, int baud);
    // Opens the source's plot window and starts its read loop; null (status shown) when refused.
    QExtRunnerThread *startSource(CJob &job, ExtSourceDataHandler *handler, bool readLine);
    // The loop's open result in the status line; a failed open releases the source.
    void watchOpen(QExtRunnerThread *runner, const QString &port, int baud);
    // After a reader's open failed: the source is released (its plot window keeps the failure).
    void releaseFailed(const QString &jobName);

    std::unique_ptr<Ui::ExtLoggerSetupWindow> ui;
    PlotWindowFactory *m_mainWnd = nullptr;
};
