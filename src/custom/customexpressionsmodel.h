#pragma once
#include <QAbstractTableModel>
#include <QList>
#include <QString>

// One listed formula of the expressions file.
struct CustomExpressionEntry
{
    QString ecu;
    QString job;
    QString resultName;
    QString expression;
    QString unit;
};

// The expressions file as the Custom Expressions window lists it: elements taken by tag name,
// in file order, texts trimmed. Independent of the formulas the runner compiled.
class CustomExpressionsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit CustomExpressionsModel(QObject *parent = nullptr);

    // Replaces the rows by the file's content; an empty path means config/customexpressions.xml
    // beside korvu.ini. A file that cannot be read or parsed leaves the list empty and sets errorText.
    void loadFromFile(const QString &filePath);
    // Why the last load gave nothing; empty when the file was read.
    QString errorText() const { return m_errorText; }
    // The error text only says that the file does not exist yet.
    bool fileMissing() const { return m_fileMissing; }

    const QList<CustomExpressionEntry> &entries() const { return m_entries; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QString readFile(const QString &path);

    QList<CustomExpressionEntry> m_entries;
    QString m_errorText;
    bool m_fileMissing = false;
};
