/*
 * Shows a job's results as rows of a ResultTableModel. resetModel lets the JobResultListProcessor
 * decide which results get rows. updateJobResults then matches the job's fresh results to those
 * rows by name and writes their texts through updateResultsTable, and refresh tells the views
 * afterwards. A cell whose text is cut gets a tool tip with the whole text. The view deletes the
 * processor itself, while the model is a QObject child of the view.
 */
#include "plots/resulttableview.h"
#include "base/fontfollowingcolumns.h"
#include "base/klog.h"
#include "jobs/jobresultlistprocessor.h"
#include "plots/resulttablemodel.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QRegularExpression>
#include <QToolTip>

#include <algorithm>
#include <climits>

ResultTableView::ResultTableView(QWidget *parent)
    : QTableView(parent), m_model(new ResultTableModel(this)), m_processor(new JobResultListProcessor)
{
    setModel(m_model);
    horizontalHeader()->setCascadingSectionResizes(true);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    FontFollowingColumns::attach(this)->setFollowed([this] { emit columnsFollowedFont(); });
    KLOG_DEBUG("resultTableView", "resultTableView()");
}

ResultTableView::~ResultTableView()
{
    // The processor is a plain pointer made in the constructor, so it is deleted here by hand.
    delete m_processor;
}

QString ResultTableView::cutText(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    const QString text = index.data(Qt::DisplayRole).toString();
    // The item's own margins and, in the first column, its check box.
    const int margins =
        2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) +
        (index.column() == 0 ? style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) +
                                   style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this)
                             : 0);
    // The text counts as cut when its width plus the focus-frame margins exceeds the cell's visual
    // width; in column 0 the check box and its spacing are added to that width.
    if (text.isEmpty() || fontMetrics().horizontalAdvance(text) + margins <= visualRect(index).width())
        return {};
    // A long text without spaces (a binary value) in lines, not one line wider than the screen.
    constexpr int LineLength = 64;
    // Texts of up to 64 characters, or texts with spaces, are shown as they are. Any other text is
    // split every 64 characters, so a 150-character hex string becomes lines of 64, 64 and 22.
    if (text.size() <= LineLength || text.contains(QLatin1Char(' ')))
        return text;
    QStringList lines;
    for (qsizetype at = 0; at < text.size(); at += LineLength)
        lines.append(text.mid(at, LineLength));
    return lines.join(QLatin1Char('\n'));
}

bool ResultTableView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString tip = cutText(index);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index));
        // Every tool-tip event ends here without reaching QTableView, and an uncut cell hides any
        // tip still shown.
        return true;
    }
    return QTableView::viewportEvent(event);
}

void ResultTableView::resetModel(CJob &job)
{
    KLOG_DEBUG("resultTableView", ">resetModel :%s", qUtf8Printable(job.key()));
    // The model is emptied before processing, then sized to one row per result the processor
    // counts, with name, unit and value columns.
    m_model->resize(0, 0);
    m_processor->processJob(job);
    m_model->resize(m_processor->count(), 3);
    setModel(m_model);
    KLOG_DEBUG("resultTableView", "<resetModel");
}

void ResultTableView::setCurrentJob(const CJob &job)
{
    m_currentJob = job;
}

void ResultTableView::updateJobResults(CJob &job, bool onlyvalues)
{
    KLOG_DEBUG("resultTableView", ">updateJobResults:'%s',onlyvalues:'%d'", qUtf8Printable(job.key()),
               onlyvalues);
    // Matching works on a copy of the fresh results, and each match is removed from it. If two
    // rows are both named A and the job gives A once, the first row gets the fresh values and the
    // second keeps the processor's values. Every row is written either way.
    QList<CJobResult> fresh = job.results;
    for (int i = 0; i < m_processor->count(); ++i) {
        CJobResult row = m_processor->resultAt(i);
        for (qsizetype j = 0; j < fresh.size(); ++j) {
            const CJobResult &candidate = fresh.at(j);
            if (candidate.name != row.name)
                continue;
            // Only the display name and the value fields are taken over; the unit and type stay as
            // the processor made them.
            row.displayName = candidate.displayName;
            row.valueText = candidate.valueText;
            row.realValue = candidate.realValue;
            row.intValue = candidate.intValue;
            fresh.removeAt(j);
            break;
        }
        updateResultsTable(&row, i, onlyvalues);
    }
    KLOG_DEBUG("resultTableView", "<updateJobResults");
}

// "%<display format>f" for the real results of a raw serial job. The display format comes from
// an ECU data table, so only width and precision digits are let into the format.
QString ResultTableView::valueText(const CJobResult &result, bool rawSerial)
{
    switch (result.format) {
    case FormatReal:
        if (rawSerial) {
            // Allows up to two width digits and an optional point with one or two precision
            // digits. For example, "8.2" builds "%8.2f", so 3.14159 shows as "    3.14". A format
            // the pattern rejects falls back to three decimals, giving 3.142.
            static const QRegularExpression widthPrecision(QStringLiteral("^\\d{0,2}(\\.\\d{1,2})?$"));
            const QString fmt = QString::fromLatin1(result.displayFormat);
            if (widthPrecision.match(fmt).hasMatch()) {
                const QString text = QString::asprintf(qPrintable(QLatin1Char('%') + fmt + QLatin1Char('f')),
                                                       result.realValue);
                if (!text.isEmpty())
                    return text;
            }
        }
        return QString::number(result.realValue, 'f', 3);
    case FormatInteger:
    case FormatLong:
        // The value text is parsed as a double and clamped to the int range before truncation:
        // "42.9" shows 42, "1e10" shows 2147483647, and unparsable text shows 0.
        return QString::asprintf(
            "%d", int(std::clamp(result.valueText.trimmed().toDouble(), double(INT_MIN), double(INT_MAX))));
    default:
        return result.valueText;
    }
}

void ResultTableView::updateResultsTable(CJobResult *result, int row, bool onlyvalues)
{
    KLOG_TRACE("resultTableView", ">updateResultsTable,onlyval:%d,%s '%s'", onlyvalues,
               result->name.constData(), qUtf8Printable(result->valueText));
    // The name (or display name), the stored result and the unit (or the type, when the unit is
    // empty) are written only for a full update; the value column is written every time.
    if (!onlyvalues) {
        m_model->setCellText(
            row, 0, QString::fromUtf8(result->displayName.isEmpty() ? result->name : result->displayName));
        m_model->setCellValue(row, 0, QVariant::fromValue(*result));
        m_model->setCellText(row, 1, QString::fromUtf8(result->unit.isEmpty() ? result->type : result->unit));
    }
    // The raw-serial choice comes from the job given to setCurrentJob, so that job must be set
    // before updates.
    const QString value = valueText(*result, m_currentJob.hasTelegram());
    m_model->setCellText(row, 2, value);
    KLOG_TRACE("resultTableView", "update result:'%s',value:'%s'", result->name.constData(),
               qUtf8Printable(value));
}

void ResultTableView::refresh(bool valuesOnly)
{
    // The cells already hold the new texts; this call only notifies the views, throttled by the
    // model.
    m_model->emitDataChanged(valuesOnly);
}

int ResultTableView::rowCount() const
{
    return m_model->rowCount();
}

void ResultTableView::clear()
{
    m_model->resize(0, 0);
}
