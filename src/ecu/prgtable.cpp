/*
 * The constructor of the table value; each field is set here once and never changed after.
 */
#include "prgtable.h"

PRGTable::PRGTable(qint32 rows, qint32 columns, const QString &name, const QString &content,
                   const QString &prgFile)
    : rows(rows), columns(columns), m_name(name), m_content(content), m_prgFile(prgFile)
{
}
