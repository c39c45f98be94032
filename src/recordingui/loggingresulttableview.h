#pragma once
#include "jobs/cjob.h"

#include <QList>
#include <QString>
#include <QTableView>

class QSortFilterProxyModel;
class QStandardItem;
class QStandardItemModel;
class TranslationMgr;

// The Data Logger's table of every result of the known jobs: one checkable row per result, a text
// filter over all columns, Space toggles the selected rows, presets check their rows and add grey
// placeholder rows for entries no row matches.
class LoggingResultTableView : public QTableView
{
    Q_OBJECT
public:
    enum Column
    {
        SourceColumn = 0,
        JobColumn = 1,
        ResultColumn = 2,
        ResultNameColumn = 3,
        ValueColumn = 4,
        ColumnCount = 5
    };
    // Column 0 of a placeholder row carries true under this role.
    static constexpr int PlaceholderRole = Qt::UserRole + 1;

    explicit LoggingResultTableView(QWidget *parent = nullptr);
    ~LoggingResultTableView() override;

    // Empties the table and appends the rows of every job, all unchecked.
    void setJobs(const QList<CJob> &jobs);
    // Checks the rows of a preset and unchecks the others; an unknown name unchecks all.
    void applyPreset(const QString &name);
    // Case-insensitive regular expression over all columns. An invalid pattern shows every row
    // and returns false.
    bool setFilterText(const QString &pattern);
    bool filterValid() const { return m_filterValid; }
    void clear();
    // The jobs named by the last applied preset.
    QList<CJob> jobs() const { return m_jobs; }
    // The item model (the view itself shows the filtering proxy).
    QStandardItemModel *model() const { return m_model; }
    QSortFilterProxyModel *proxy() const { return m_proxy; }
    void setTranslate(bool translate) { m_translate = translate; }
    bool translate() const { return m_translate; }
    // The presets file read by applyPreset.
    void setPresetFile(const QString &path) { m_presetFile = path; }
    QString presetFile() const { return m_presetFile; }

    // Puts the current values of the jobs into the Value column (rows matched by source, job key
    // and result name); only cells whose text changed are touched.
    void updateValues(const QList<CJob> &jobs);
    // A result's value as the plot window's table shows it: reals with three decimals, integers
    // whole, everything else as its text.
    static QString valueText(const CJobResult &result);

    // Item-model rows in the order the view shows them, filtered rows left out.
    QList<int> visibleSourceRows() const;
    bool isChecked(int sourceRow) const;
    bool isPlaceholder(int sourceRow) const;
    void setChecked(int sourceRow, bool checked);
    void setAllChecked(bool checked);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setHeaders();
    void appendRows(const CJob &job, bool placeholder);
    void resizeColumns();
    // Narrows the Result and Result name columns so that the Value column stays in view.
    void keepValueColumnInView();

    QSortFilterProxyModel *m_proxy;
    QStandardItemModel *m_model;
    TranslationMgr *m_translator;
    QList<CJob> m_jobs;
    bool m_translate = false;
    bool m_filterValid = true;
    QString m_presetFile;
    int m_contentWidths[ValueColumn] = {};
    bool m_fitQueued = false;
};
