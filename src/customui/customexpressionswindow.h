#pragma once
#include <QWidget>

class CustomExpressionsModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

// Read-only list of the expressions file with a filter and a Refresh button. Re-reading the
// file here changes only this list; the runner keeps the formulas it loaded at start.
class CustomExpressionsWindow : public QWidget
{
    Q_OBJECT
public:
    explicit CustomExpressionsWindow(QWidget *parent = nullptr);

    // Empty: config/customexpressions.xml beside korvu.ini. Takes effect at the next Refresh.
    void setFilePath(const QString &path) { m_filePath = path; }

    CustomExpressionsModel *model() const { return m_model; }
    QSortFilterProxyModel *proxy() const { return m_proxy; }
    QTableView *view() const { return m_view; }
    QLineEdit *filterEdit() const { return m_filter; }
    QPushButton *refreshButton() const { return m_refresh; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *errorLabel() const { return m_error; }

private slots:
    void onFilterTextChanged(const QString &text);
    void onRefreshClicked();
    void updateStatusLabel();

private:
    void showLoadError();

    CustomExpressionsModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    QTableView *m_view = nullptr;
    QLineEdit *m_filter = nullptr;
    QPushButton *m_refresh = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_error = nullptr;
    QString m_filePath;
};
