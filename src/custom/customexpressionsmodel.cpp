/*
 * Lists the expressions file in a read-only table of five columns. loadFromFile resets the model
 * around readFile, which does one of two things. It either fills m_entries with one row per
 * result, each row carrying its group's ECU and job, or it returns the error text to show instead.
 * data and headerData then map the Column enum to the fields of each entry.
 */
#include "custom/customexpressionsmodel.h"

#include "base/configfiles.h"
#include "base/xmlguard.h"
#include "custom/customexpressionseditor.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>

namespace {

// Column order of the table; ColumnCount stays last and gives the number of columns, five.
enum Column
{
    EcuColumn,
    JobColumn,
    ResultNameColumn,
    ExpressionColumn,
    UnitColumn,
    ColumnCount
};

} // namespace

CustomExpressionsModel::CustomExpressionsModel(QObject *parent) : QAbstractTableModel(parent) {}

void CustomExpressionsModel::loadFromFile(const QString &filePath)
{
    // The reset brackets both the clear and the read, so attached views drop the old rows and
    // fetch the new ones once.
    beginResetModel();
    m_entries.clear();
    m_fileMissing = false;
    const QString path =
        filePath.isEmpty() ? ConfigFiles::path(QString::fromLatin1(CustomExpressionsEditor::DefaultFileName))
                           : filePath;
    // readFile also sets m_fileMissing; an empty returned text means the file was read.
    m_errorText = readFile(path);
    endResetModel();
}

QString CustomExpressionsModel::readFile(const QString &path)
{
    if (!QFile::exists(path)) {
        qWarning() << "Cannot open custom expressions file:" << path;
        // A fresh installation: nothing is wrong, there are no expressions yet.
        m_fileMissing = true;
        // This is returned as the error text but also flagged by fileMissing, so callers can tell
        // a first start from a failure.
        return tr("No custom expressions yet: %1 does not exist.").arg(QDir::toNativeSeparators(path));
    }
    const XmlGuard::Result checked = XmlGuard::readFile(path);
    if (!checked.parsable()) {
        qWarning() << "Cannot open custom expressions file:" << path;
        return tr("Cannot open custom expressions file: %1").arg(checked.describe(path));
    }
    QDomDocument doc;
    QString error;
    int line = 0;
    int column = 0;
    // A guard error short-circuits setContent. Unlike the runner's loader, a partly readable file
    // therefore lists nothing, and the message and position come from the guard.
    if (!checked.ok() || !doc.setContent(checked.bytes, &error, &line, &column)) {
        qWarning() << "Failed to parse custom expressions XML";
        if (!checked.ok()) {
            error = checked.message;
            line = int(checked.line);
            column = int(checked.column);
        }
        return tr("Failed to parse custom expressions XML: %1 at line %2, column %3")
            .arg(error)
            .arg(line)
            .arg(column);
    }

    // elementsByTagName searches at every depth, so groups anywhere under the root are listed.
    const QDomNodeList groups = doc.documentElement().elementsByTagName(QStringLiteral("customexpression"));
    for (int i = 0; i < groups.count(); ++i) {
        const QDomElement group = groups.item(i).toElement();
        QString ecu;
        QString job;
        // Children are matched by tag, not by position; a repeated ecu or job tag keeps the text
        // of the last one.
        for (QDomElement child = group.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            if (child.tagName() == QLatin1String("ecu"))
                ecu = child.text().trimmed();
            else if (child.tagName() == QLatin1String("job"))
                job = child.text().trimmed();
        }
        const QDomNodeList results = group.elementsByTagName(QStringLiteral("result"));
        for (int r = 0; r < results.count(); ++r) {
            // Each result starts from its group's ECU and job; a missing tag leaves its field
            // empty.
            CustomExpressionEntry entry{ecu, job, {}, {}, {}};
            const QDomElement result = results.item(r).toElement();
            for (QDomElement child = result.firstChildElement(); !child.isNull();
                 child = child.nextSiblingElement()) {
                const QString tag = child.tagName();
                if (tag == QLatin1String("resultname"))
                    entry.resultName = child.text().trimmed();
                else if (tag == QLatin1String("expression"))
                    entry.expression = child.text().trimmed();
                else if (tag == QLatin1String("unit"))
                    entry.unit = child.text().trimmed();
            }
            // Results without a resultname are not listed.
            if (!entry.resultName.isEmpty())
                m_entries.append(entry);
        }
    }
    return QString();
}

int CustomExpressionsModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_entries.size());
}

int CustomExpressionsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CustomExpressionsModel::data(const QModelIndex &index, int role) const
{
    // Rejects rows beyond the end of the list.
    if (!index.isValid() || index.row() >= m_entries.size())
        return QVariant();
    const CustomExpressionEntry &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case EcuColumn:
            return entry.ecu;
        case JobColumn:
            return entry.job;
        case ResultNameColumn:
            return entry.resultName;
        case ExpressionColumn:
            return entry.expression;
        case UnitColumn:
            return entry.unit;
        default:
            return QVariant();
        }
    // Only the result name and expression columns have a tooltip, and it repeats the cell text.
    case Qt::ToolTipRole:
        if (index.column() == ResultNameColumn)
            return entry.resultName;
        if (index.column() == ExpressionColumn)
            return entry.expression;
        return QVariant();
    case Qt::TextAlignmentRole:
        // Every valid cell is left-aligned and vertically centred, whatever its column.
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return QVariant();
    }
}

QVariant CustomExpressionsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display-role headers get a title.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case EcuColumn:
        return tr("ECU");
    case JobColumn:
        return tr("Job");
    case ResultNameColumn:
        return tr("Result Name");
    case ExpressionColumn:
        return tr("Expression");
    case UnitColumn:
        return tr("Unit");
    default:
        return QVariant();
    }
}

Qt::ItemFlags CustomExpressionsModel::flags(const QModelIndex &index) const
{
    // There is no ItemIsEditable flag: rows can be selected but not changed in place.
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}
