#pragma once
#include <QString>

// One table of an ECU file as text: rows + 1 LF-ended lines, the column names first,
// cells separated by TAB. Created complete by PRGUtils::readTable and never changed.
class PRGTable
{
public:
    PRGTable(qint32 rows, qint32 columns, const QString &name, const QString &content,
             const QString &prgFile);

    QString name() const { return m_name; }
    const QString &content() const { return m_content; }
    QString prgFile() const { return m_prgFile; }

    const qint32 rows; // data rows, without the header row
    const qint32 columns;

private:
    QString m_name;
    QString m_content;
    QString m_prgFile;
};
