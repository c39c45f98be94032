/*
 * Loads one CSV log and serves its rows by position. load takes the column layout and separator
 * from the .info sidecar, and otherwise takes the separator from the header. It then has the
 * reader index the file while a first-cell callback notes the records where clock times pass
 * midnight, and finally sets the row layout, the seconds flag and the columns. readRow maps a
 * position to record pos + 1, reads and parses that record, and sets the row status and problem
 * text; current, currentValues, currentFields and seek all go through it. seek and execOp move the
 * position only within 0 to rowCount inclusive, and a second load is refused.
 */
#include "history/playback.h"
#include "base/klog.h"
#include "formats/csvlogformat.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// A clock time has to fall more than twelve hours below the previous row's time to count as
// passing midnight, so small backward steps do not. For example, 23:59:00 (86,340,000 ms) followed
// by 00:00:05 (5,000) counts, because 5,000 < 86,340,000 − 43,200,000.
constexpr qint64 HalfDayMs = 12 * 3600000LL;
// Caps the number of names makeUnique visits across all its passes. Each pass restarts from the
// front after a single rename, so a header with many duplicates would otherwise take quadratic
// time.
constexpr int MaxUniqueSteps = 1000000;

// The separator after a leading "time", as the logger writes the header; 0 when there is none.
char separatorFromHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QByteArray head = file.read(8);
    // A UTF-8 byte order mark is dropped so that a header starting with one still matches; only
    // the 8 bytes read are examined.
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    // n is TimeHeading's character count, its sizeof less the terminating zero, so head[n] is the
    // byte just after the heading.
    const qsizetype n = qsizetype(sizeof CsvLogFormat::TimeHeading) - 1;
    if (head.size() > n && head.startsWith(CsvLogFormat::TimeHeading) &&
        (head[n] == ';' || head[n] == ',' || head[n] == '\t'))
        return head[n];
    return 0;
}

// Equal texts get "_" appended, the walk starting again after each change: RPM, RPM, RPM become
// RPM__, RPM_, RPM.
void makeUnique(QStringList *names)
{
    // counts tracks how many names currently share each text and is kept in step with every
    // rename.
    QHash<QString, int> counts;
    for (const QString &n : std::as_const(*names))
        ++counts[n];
    int steps = 0;
    bool changed = true;
    // Each pass appends one "_" to the first name that is still shared, then starts again. Trace
    // for RPM, RPM, RPM: the first becomes RPM_; then the second becomes RPM_ as well; then the
    // first becomes RPM__; the next pass changes nothing.
    while (changed && steps < MaxUniqueSteps) {
        changed = false;
        for (QString &n : *names) {
            if (++steps >= MaxUniqueSteps)
                break;
            if (counts.value(n) > 1) {
                --counts[n];
                n += QLatin1Char('_');
                ++counts[n];
                changed = true;
                break;
            }
        }
    }
    // In the fallback, each name that is still shared gets "_" and its index until only its last
    // holder keeps it. For example, A at indices 3, 4 and 5 become A_3, A_4 and A.
    if (steps >= MaxUniqueSteps) { // a pathological header: number what is left over
        for (qsizetype i = 0; i < names->size(); ++i) {
            QString &n = (*names)[i];
            if (counts.value(n) > 1) {
                --counts[n];
                n += QLatin1Char('_') + QString::number(i);
                ++counts[n];
            }
        }
    }
}

} // namespace

PlayBack::PlayBack(QObject *parent) : QObject(parent) {}

PlayBack::~PlayBack() = default;

int PlayBack::rowCount() const
{
    // The header line is not a row. Before a successful load the count is −1, so no position other
    // than none is valid.
    return m_loaded ? m_reader.lineCount() - 1 : -1;
}

qint64 PlayBack::epochStartMs() const
{
    const int format = m_parser.timeFormat();
    // Row times count as epoch-based only when the sidecar gave a start time and the time format
    // is one of 0 to 4.
    return m_loaded && m_parser.startTimeMs() >= 0 && format >= 0 && format <= 4 ? m_parser.startTimeMs()
                                                                                 : -1;
}

bool PlayBack::load(const QString &path)
{
    // Loads with no progress reporting and no cancel flag.
    return load(path, Progress(), nullptr);
}

bool PlayBack::load(const QString &path, const Progress &progress, const std::atomic<bool> *cancel)
{
    // A second load is refused, as is a load once the reader already holds a path.
    if (m_loaded || !m_reader.path().isEmpty()) {
        m_error = QStringLiteral("A playback loads one file only.");
        KLOG_WARN("playback", "%s", qUtf8Printable(m_error));
        return false;
    }
    const bool sidecar = m_parser.loadJobsInfoFromFile(CsvLogFormat::infoPath(path));
    // The header decides the separator only when the sidecar named none. With neither, the parser
    // keeps its own default.
    if (!m_parser.sidecarHasSeparator()) {
        if (const char sep = separatorFromHeader(path))
            m_parser.setSeparator(QString(QLatin1Char(sep)));
    }

    // Clock times of the day run backwards at midnight: note where, so any row knows its day.
    const int format = m_parser.timeFormat();
    const bool based = m_parser.startTimeMs() >= 0 && format >= 0 && format <= 4;
    CSVReader::LoadOptions options;
    // Only the separator's first character reaches the reader, as one Latin-1 byte; the separator
    // must not be empty.
    options.separator = m_parser.separator().at(0).toLatin1();
    options.progress = progress;
    options.cancel = cancel;
    qint64 previous = -1;
    // For format 2 with a known start, previous is seeded with the start's time of day. For
    // example, with a start at 23:30 (84,600,000 ms), a first row at 00:10 (600,000) already
    // counts as a wrap at record 1.
    if (based && format == 2) {
        const QTime start = QDateTime::fromMSecsSinceEpoch(m_parser.startTimeMs()).time();
        previous = start.msecsSinceStartOfDay();
    }
    // Midnight tracking is installed only when times are not epoch-based or when they are format-2
    // clock times.
    if (!based || format == 2) {
        // The lambda holds previous by reference, so it must not be used after this call; the
        // reader runs it only during load.
        options.firstCell = [this, &previous](qint64 record, std::string_view cell) {
            qint64 t = 0;
            // Cells without a ':' or that readClock rejects are skipped and leave previous
            // unchanged.
            if (cell.find(':') == std::string_view::npos ||
                !CSVJobParser::readClock(cell, &t, m_reader.isUtf8()))
                return;
            if (previous >= 0 && t < previous - HalfDayMs)
                m_dayWraps.push_back(record);
            previous = t;
        };
    }
    // On failure a fresh parser and an empty wrap list replace what the sidecar and indexing set,
    // and m_loaded stays false.
    if (!m_reader.load(path, options)) {
        m_error = m_reader.errorString();
        m_parser = CSVJobParser();
        m_dayWraps.clear();
        return false;
    }
    m_parser.setUtf8(m_reader.isUtf8());

    const QStringList heading = m_reader.headerFields();
    // A trailing marker column is one whose heading is MarkerHeading, that is not the only column,
    // and that the sidecar does not describe.
    const bool marker = heading.size() >= 2 && heading.last() == QLatin1String(CsvLogFormat::MarkerHeading) &&
                        !m_parser.columnDescriptions().contains(int(heading.size() - 1));
    m_parser.setRowLayout(heading.size(), marker);
    // Seconds where the sidecar says so; exports written before it could say so named their
    // seconds column "time_s" beside the millisecond format.
    m_parser.setTimeInSeconds(
        format == CSVJobParser::ElapsedSecondsFormat ||
        ((format == 0 || format < 0) && !heading.isEmpty() && heading.first() == QLatin1String("time_s")));
    // Columns are built from the header when there is no sidecar or it described no columns;
    // otherwise the header supplies only units.
    if (!sidecar || m_parser.columnDescriptions().isEmpty())
        columnsFromHeader(heading, marker);
    else
        m_parser.takeUnitsFromHeading(heading);

    m_position = 0;
    m_loaded = true;
    KLOG_INFO("playback", "loaded %s: %d rows, %d columns", qUtf8Printable(path), rowCount(),
              int(m_parser.columnDescriptions().size()));
    return true;
}

void PlayBack::columnsFromHeader(const QStringList &heading, bool marker)
{
    QStringList names;
    QStringList units;
    // Each heading is split into a result name and a unit kept at the same index.
    for (const QString &h : heading) {
        QString name = h, unit;
        CSVJobParser::splitHeading(h, &name, &unit);
        names.append(name);
        units.append(unit);
    }
    // A column without a name would carry no result: its values are whole, so it is named, with
    // a name no heading has.
    const QSet<QString> given(names.cbegin(), names.cend());
    // Index 0 is the time column and never becomes a result.
    for (qsizetype i = 1; i < names.size(); ++i) {
        if (!names.at(i).isEmpty())
            continue;
        QString name = CSVJobParser::unnamedColumnName(int(i));
        // given holds the names as read, so a generated name grows "_" until no original heading
        // uses it.
        while (given.contains(name))
            name += QLatin1Char('_');
        names[i] = name;
    }
    makeUnique(&names);
    QMap<int, ColumnDescription> descriptions;
    // A marker column gets no description; it stays in the row layout only.
    const qsizetype columns = heading.size() - (marker ? 1 : 0);
    for (qsizetype i = 1; i < columns; ++i) {
        ColumnDescription d;
        d.columnNumber = int(i);
        // Header-built columns all belong to the placeholder job DUMMYJOB on DUMMYECU.
        d.job.ecu = "DUMMYECU";
        d.job.jobName = "DUMMYJOB";
        d.resultName = names.at(i);
        d.unit = units.at(i);
        KLOG_DEBUG("playback", "<jobinfo:%s",
                   qUtf8Printable(
                       QStringLiteral("jobInfo:col:%1,job:DUMMYJOB, result:%2").arg(i).arg(d.resultName)));
        descriptions.insert(d.columnNumber, d);
    }
    m_parser.setColumnDescriptions(descriptions);
}

int PlayBack::daysBefore(qint64 record) const
{
    // Counts the wraps at or before record, so the record where a wrap was noted already falls on
    // the next day. For example, with wraps {5, 12}, record 4 gives 0, record 5 gives 1 and record
    // 12 gives 2. upper_bound needs the list in ascending order.
    return int(std::upper_bound(m_dayWraps.begin(), m_dayWraps.end(), record) - m_dayWraps.begin());
}

bool PlayBack::readRow(int pos, QList<CJob> *jobs, CsvRowValues *values, qint64 *timeOnly)
{
    // The problem text and jobs are cleared first so that every failing return leaves them empty.
    m_problem.clear();
    if (jobs)
        jobs->clear();
    if (!m_loaded) {
        m_rowStatus = RowNotLoaded;
        return false;
    }
    // pos == rowCount is the end position: seek accepts it, but it has no row.
    if (pos < 0 || pos >= rowCount()) {
        m_rowStatus = RowAtEnd;
        return false;
    }
    // Record 0 is the header, so row pos is record pos + 1.
    const qint64 record = qint64(pos) + 1;
    bool overlong = false;
    QString problem;
    bool ok = m_reader.readFields(record, &m_fields, &overlong);
    if (!ok) {
        problem = overlong ? QStringLiteral("longer than %1 bytes").arg(CsvScanner::MaxRecordBytes)
                           : QStringLiteral("cannot be read; the file changed since it was loaded");
    } else {
        const int days = daysBefore(record);
        // With timeOnly set, the row is only checked and its time taken; otherwise jobs are built
        // if asked for, else plain values.
        if (timeOnly)
            ok = m_parser.checkRow(m_fields, days, timeOnly, &problem);
        else
            ok = jobs ? m_parser.parseFields(m_fields, days, jobs, &problem)
                      : m_parser.parseValues(m_fields, days, values, &problem);
    }
    if (!ok) {
        m_rowStatus = RowDamaged;
        // Rows are numbered from 1 in the message.
        m_problem = QStringLiteral("Row %1: %2").arg(pos + 1).arg(problem);
        KLOG_DEBUG("playback", "%s", qUtf8Printable(m_problem));
        return false;
    }
    m_rowStatus = RowRead;
    return true;
}

QList<CJob> PlayBack::current()
{
    QList<CJob> jobs;
    // Yields an empty list at the end, on a damaged row and before loading; rowStatus tells these
    // cases apart.
    readRow(m_position, &jobs, nullptr);
    return jobs;
}

bool PlayBack::currentValues(CsvRowValues *values)
{
    return readRow(m_position, nullptr, values);
}

bool PlayBack::currentFields(qint64 *timeMs, const CsvFields **fields)
{
    *fields = &m_fields;
    // The pointer to m_fields is handed out even when the read fails; it stays valid until the
    // next row request.
    return readRow(m_position, nullptr, nullptr, timeMs);
}

QList<CJob> PlayBack::seek(int sampleIndex)
{
    // An invalid index leaves the position where it was and reports the end or not-loaded status.
    if (!validPosition(sampleIndex)) {
        m_rowStatus = m_loaded ? RowAtEnd : RowNotLoaded;
        m_problem.clear();
        return {};
    }
    m_position = sampleIndex;
    return current();
}

void PlayBack::execOp(PlayBack::Op operation, int pos)
{
    // The position only moves here; no row is read.
    if (!m_loaded)
        return;
    int target = m_position;
    switch (operation) {
    case StepForward:
        target = m_position + 1;
        break;
    case StepBack:
        target = m_position - 1;
        break;
    case GoTo:
        target = pos;
        break;
    // Any other operation value is ignored.
    default:
        return;
    }
    // Stepping past the end or before row 0 is silently ignored.
    if (validPosition(target))
        m_position = target;
}
