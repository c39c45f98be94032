#pragma once
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QTableView>

class QSortFilterProxyModel;
class QStandardItem;
class QStandardItemModel;

// The English translation table (translations/jobs_all_en_EN.txt) as an editable table: Key and
// Type read-only, Translation editable. Saving rewrites only the edited lines' third field; every
// other line and field stays byte for byte.
class TranslationTableView : public QTableView
{
    Q_OBJECT
public:
    explicit TranslationTableView(QWidget *parent = nullptr);

    // Reads the table (the constructor does this for the default file).
    void loadFile(const QString &path = defaultPath());
    void setFilter(const QString &pattern);
    bool save();

    static QString defaultPath();
    QString filePath() const { return m_path; }
    int loadedRows() const { return m_loadedRows; }
    // Why the last load found nothing to show (empty after a successful one).
    QString loadError() const { return m_loadError; }
    int visibleRows() const;
    int modifiedRows() const { return int(m_modified.size()); }
    QStandardItemModel *itemModel() const { return m_model; }

signals:
    void dirtyStateChanged();
    // An edit was undone; the text says why.
    void editRefused(const QString &message);

public slots:
    void onItemChanged(QStandardItem *item);

private:
    QSortFilterProxyModel *m_proxy = nullptr;
    QStandardItemModel *m_model = nullptr;
    QString m_path;
    QString m_loadError;
    int m_loadedRows = 0;
    QSet<int> m_modified;
    QList<QByteArray> m_lines; // the file's lines as read, with their line ends
    QList<int> m_rowLine;      // model row -> index into m_lines
};
