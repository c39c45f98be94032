#include "history/csvjobexecutionsloader.h"
#include "base/klog.h"
#include "history/playback.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>

#include <memory>
#include <vector>

namespace {
constexpr int listedProblems = 3;
constexpr int listedColumnsWithValues = 8;
constexpr int progressIntervalMs = 50;

bool holdsValue(std::string_view cell)
{
    for (const char c : cell) {
        if (c != ' ' && c != '\t')
            return true;
    }
    return false;
}

// "N columns left out: ...", the columns that hold values in the rows first, and every one of
// them in the details.
void leftOutMessage(const QList<CSVJobParser::LeftOutColumn> &leftOut, const QSet<int> &withValues,
                    QString *message, QString *details)
{
    QStringList first, rest;
    for (const CSVJobParser::LeftOutColumn &c : leftOut)
        (withValues.contains(c.field) ? first : rest).append(c.text);
    const qsizetype valued = first.size();
    const QStringList all = first + rest;
    const qsizetype shown =
        std::min(all.size(),
                 std::max<qsizetype>(listedProblems, std::min<qsizetype>(valued, listedColumnsWithValues)));
    QString text = QStringLiteral("%1 %2 left out")
                       .arg(all.size())
                       .arg(all.size() == 1 ? QStringLiteral("column") : QStringLiteral("columns"));
    if (valued > 0 && valued < all.size())
        text += QStringLiteral(" (%1 with values)").arg(valued);
    text += QStringLiteral(": ") + all.mid(0, shown).join(QStringLiteral("; "));
    if (shown < all.size())
        text += QStringLiteral("; and %1 more").arg(all.size() - shown);
    *message = text;
    *details = shown < all.size() ? all.join(QLatin1Char('\n')) : QString();
}
} // namespace

CsvJobExecutionsLoader::CsvJobExecutionsLoader(QObject *parent)
    : ExecutionsLoader(new CsvJobExecutionsWorker, "CsvJobExecutionsLoader", parent)
{
    auto *w = static_cast<CsvJobExecutionsWorker *>(worker());
    connect(this, &CsvJobExecutionsLoader::startQuery, w, &CsvJobExecutionsWorker::executeQuery);
    connect(w, &CsvJobExecutionsWorker::loadProgress, this, &CsvJobExecutionsLoader::loadProgress);
}

void CsvJobExecutionsLoader::requestQuery(const QString &csvFilePath)
{
    control().requested();
    emit startQuery(csvFilePath);
}

void CsvJobExecutionsWorker::executeQuery(const QString &csvFilePath)
{
    if (!beginQuery())
        return;
    PlayBack playback;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    const auto progress = [this, &sinceProgress](qint64 done, qint64 total) {
        if (done < total && sinceProgress.elapsed() < progressIntervalMs)
            return;
        sinceProgress.restart();
        emit loadProgress(done, total);
    };
    if (!playback.load(csvFilePath, progress, m_control.cancelFlag())) {
        if (m_control.aborted()) {
            emit finished(0);
            return;
        }
        KLOG_WARN("csvanalysis", "CsvJobExecutionsLoader: Failed to load CSV: %s: %s",
                  qUtf8Printable(csvFilePath), qUtf8Printable(playback.errorString()));
        emit failed(QStringLiteral("Failed to load CSV: %1").arg(csvFilePath));
        return;
    }
    const int rows = playback.rowCount();
    if (rows <= 0) {
        KLOG_WARN("csvanalysis", "CsvJobExecutionsLoader: CSV has no data rows: %s",
                  qUtf8Printable(csvFilePath));
        emit failed(QStringLiteral("CSV has no data rows: %1").arg(csvFilePath));
        return;
    }

    // The job of the first described column: a log without a sidecar's columns replays as the
    // placeholder job its header columns were given.
    CJob base;
    const auto &columns = playback.columnDescriptions();
    if (!columns.isEmpty()) {
        const CJob &job = columns.first().job;
        base.ecu = job.ecu;
        base.jobName = job.jobName;
        base.title = job.title.isEmpty() ? job.jobName : job.title;
        base.virtualName = job.virtualName;
    } else {
        base.ecu = "DUMMYECU";
        base.jobName = "DUMMYJOB";
        base.title = base.jobName;
    }
    base.lastExecMs = std::max<qint64>(0, playback.epochStartMs());
    playback.seek(0);

    if (!announce(rows, base)) {
        emit finished(0);
        return;
    }

    // One row is one execution of the merged job: the first column job's names and every named
    // column's result, the first job's results first, a name two jobs share with its job. Cells
    // are read straight into the chunk.
    CSVJobParser &parser = playback.parser();
    const QList<CJob> &templates = parser.jobTemplates();
    const QList<ColumnMapping> &mappings = parser.mappings();
    auto layout = std::make_shared<ReplayLayout>();
    std::vector<int> cellColumns;
    if (!templates.isEmpty())
        layout->job = templates.first();
    layout->results = parser.mergedResults();
    for (int m : parser.mergedOrder())
        cellColumns.push_back(mappings.at(m).columnNumber);
    const std::shared_ptr<const ReplayLayout> shared = std::move(layout);
    const int width = int(cellColumns.size());
    // Left-out columns of the rows are watched until one of their cells holds a value: those are
    // named first, as they are what the log shows less of.
    const QList<CSVJobParser::LeftOutColumn> leftOut = parser.leftOutColumns();
    std::vector<int> watched;
    for (const CSVJobParser::LeftOutColumn &c : leftOut) {
        if (c.field > 0)
            watched.push_back(c.field);
    }
    QSet<int> withValues;
    int looked = 0; // rows looked at for values where no row gives a job

    const int totalChunks = (rows + m_chunkSize - 1) / m_chunkSize;
    int chunkIndex = 0;
    int loaded = 0;
    int damaged = 0;
    QStringList problems;
    bool more = true;
    while (more && !m_control.aborted()) {
        auto *chunk = new ReplayChunk(shared, m_chunkSize);
        while (chunk->size() < m_chunkSize && !m_control.aborted()) {
            qint64 timeMs = 0;
            const CsvFields *fields = nullptr;
            const bool read = playback.currentFields(&timeMs, &fields);
            if (!read) {
                if (playback.rowStatus() != PlayBack::RowDamaged) {
                    more = false;
                    break;
                }
                if (problems.size() < listedProblems)
                    problems.append(playback.rowProblem());
                ++damaged;
            } else {
                for (size_t w = 0; w < watched.size();) {
                    if (watched[w] < fields->size() && holdsValue(fields->at(watched[w]))) {
                        withValues.insert(watched[w]);
                        watched.erase(watched.begin() + qsizetype(w));
                    } else {
                        ++w;
                    }
                }
            }
            if (read && templates.isEmpty()) {
                // No named column: a row gives no job. A chunk's rows are still looked at for
                // the columns with values.
                if (watched.empty() || ++looked >= m_chunkSize) {
                    more = false;
                    break;
                }
            } else if (read) {
                double *values = chunk->appendRow(timeMs, width);
                for (int k = 0; k < width; ++k) {
                    const std::string_view cell = fields->at(cellColumns[size_t(k)]);
                    switch (parser.readCell(cell, &values[k])) {
                    case CSVJobParser::NumberCell:
                        break;
                    case CSVJobParser::EmptyCell:
                        chunk->setEmpty(k);
                        break;
                    case CSVJobParser::TextCell:
                        chunk->setText(k, parser.decode(cell));
                        break;
                    }
                }
            }
            playback.execOp(PlayBack::StepForward, 0);
            if (playback.atEnd()) {
                more = false;
                break;
            }
        }
        if (!deliver(chunk, &chunkIndex, totalChunks, &loaded))
            break;
    }
    settle();
    // Columns that carry no result are said, so a log that shows less than it holds is not
    // taken for whole (or, when none is left, for empty).
    if (!leftOut.isEmpty()) {
        QString message, details;
        leftOutMessage(leftOut, withValues, &message, &details);
        KLOG_WARN("csvanalysis", "CsvJobExecutionsLoader: %s: %s%s%s", qUtf8Printable(csvFilePath),
                  qUtf8Printable(message), details.isEmpty() ? "" : "\n", qUtf8Printable(details));
        emit problem(message, details);
    }
    if (damaged > 0) {
        const QString message = QStringLiteral("%1 damaged %2 skipped: %3%4")
                                    .arg(damaged)
                                    .arg(damaged == 1 ? QStringLiteral("row") : QStringLiteral("rows"))
                                    .arg(problems.join(QStringLiteral("; ")))
                                    .arg(damaged > problems.size() ? QStringLiteral("; …") : QString());
        KLOG_WARN("csvanalysis", "CsvJobExecutionsLoader: %s: %s", qUtf8Printable(csvFilePath),
                  qUtf8Printable(message));
        emit problem(message);
    }
    emit finished(loaded);
}
