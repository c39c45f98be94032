/*
 * Declares the Translation Manager widget, whose on_<object>_clicked slots are connected by name
 * to the matching buttons when setupUi runs, plus the slots that receive the service's signals. It
 * owns the generated ui object and the service, and holds the MDI area only through a QPointer, so
 * a deleted area is seen as null instead of left dangling.
 */
#pragma once
#include <QPointer>
#include <QWidget>

namespace Ui {
class TranslationManagerWindow;
}
class QMdiArea;
class TranslationManagerService;

// "Translation Manager": locale, Qt tools folder, and the txt -> po -> qm conversion with its log.
class TranslationManagerWindow : public QWidget
{
    Q_OBJECT
public:
    explicit TranslationManagerWindow(QMdiArea *mdiArea = nullptr, QWidget *parent = nullptr);
    ~TranslationManagerWindow() override;

    TranslationManagerService *service() const { return m_service; }
    void refreshStatus();
    static QString helpText();

private slots:
    void on_btnApplyLocale_clicked();
    void on_btnBrowseQtBinDir_clicked();
    void on_btnSaveQtBinDir_clicked();
    void on_btnTxtToPo_clicked();
    void on_btnPoToQm_clicked();
    void on_btnRegenerateAll_clicked();
    void on_btnCancel_clicked();
    void on_btnRefresh_clicked();
    void on_btnOpenViewer_clicked();
    void on_btnOpenTranslationsDir_clicked();
    void on_btnHelp_clicked();
    void onLogLine(const QString &line);
    void onStarted();
    void onFinished(bool ok);
    void onProgressChanged(int current, int total);

private:
    void setBusy(bool busy);

    Ui::TranslationManagerWindow *ui;
    TranslationManagerService *m_service;
    QPointer<QMdiArea> m_mdiArea;
};
