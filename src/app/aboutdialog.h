#pragma once
#include <QDialog>
#include <QStringList>

namespace Ui {
class AboutDialog;
}
class QUrl;

// The About box: name, build, crash-dump folder link and the update check.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    // The donation page; the donation frame stays hidden while it is empty.
    static const char *const donationAddress;

    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

    // Only https addresses from the update service are opened; anything else (file:, custom
    // handlers, script URLs) could start local programs or read local files.
    static bool isOpenableDownload(const QUrl &url);

private slots:
    void on_pushButton_clicked();
    void on_lblCrashes_linkActivated(const QString &link);
    void onCheckForUpdates();

private:
    void resetCheckButton();
    void onUpdateAvailable(const QString &newVersion, const QString &downloadUrl,
                           const QStringList &changelog);
    void onNoUpdate(const QString &currentVersion);
    void onCheckFailed(const QString &reason);

    Ui::AboutDialog *ui;
    QString m_crashFolder;
};
