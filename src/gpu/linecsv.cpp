/*
 * Writes GL plot lines to CSV by merging snapshots of their points in time order, and runs that
 * writer on a pool thread for the export job. Rows build up in a byte buffer that goes to a
 * QSaveFile each mebibyte, where the cancel flag and progress are also checked; the file is
 * committed only after the last row. The job snapshots the lines when constructed and posts
 * progress and its result back to its own thread.
 */
#include "linecsv.h"

#include "base/filewrite.h"
#include "plots/csvexportjob.h"

#include <QMetaObject>
#include <QPointer>
#include <QRunnable>
#include <QSaveFile>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

void appendNumber(QByteArray &out, double v)
{
    // Nine significant digits are enough to read a float back unchanged, e.g. 0.1f gives
    // 0.100000001.
    out += QByteArray::number(v, 'g', 9);
}

// RFC 4180, as the data logger writes its header: a name holding the separator, a quote or a line
// break is quoted with its quotes doubled; other names stay as they are, so plain headers do not change.
void appendCell(QByteArray &out, const QString &text)
{
    QByteArray cell = text.toUtf8();
    // For example the name a"b becomes "a""b" and a,b becomes "a,b".
    if (cell.contains(',') || cell.contains('"') || cell.contains('\n') || cell.contains('\r')) {
        cell.replace('"', "\"\"");
        cell = '"' + cell + '"';
    }
    out += cell;
}

} // namespace

bool writeLinesCsv(const QString &path, const QStringList &names, const QList<Line::Snapshot> &lines,
                   QString *error, const std::function<void(int)> &progress, const std::atomic_bool *cancel)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Differing counts are refused too, since header cells and value columns are matched by
    // position.
    if (lines.isEmpty() || names.size() != lines.size())
        return fail(QStringLiteral("Nothing to export: the plot has no lines."));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered))
        return fail(file.errorString());
    QByteArray out;
    out += "time_s";
    for (const QString &name : names) {
        out += ',';
        appendCell(out, name);
    }
    out += '\n';
    qint64 total = 0;
    for (const Line::Snapshot &line : lines)
        total += line.size();
    qint64 written = 0;
    int reported = -1;
    // next[c] is the index of line c's first unwritten point; each row takes the smallest x among
    // them, and once every line is used up x stays infinite and the loop ends.
    QList<qint64> next(lines.size(), 0);
    while (true) {
        float x = std::numeric_limits<float>::infinity();
        for (qsizetype c = 0; c < lines.size(); ++c) {
            if (next[c] < lines[c].size())
                x = std::min(x, lines[c].at(next[c]).x);
        }
        if (!std::isfinite(x))
            break;
        appendNumber(out, double(x));
        for (qsizetype c = 0; c < lines.size(); ++c) {
            out += ',';
            // Points of one line at the same time go to rows of their own.
            if (next[c] < lines[c].size() && lines[c].at(next[c]).x == x) {
                appendNumber(out, double(lines[c].at(next[c]).y));
                ++next[c];
                ++written;
            }
        }
        out += '\n';
        if (out.size() >= (1 << 20)) {
            if (const qint64 n = FileWrite::writeAll(file, out); n != out.size())
                return fail(FileWrite::failure(file, n, out.size()));
            out.clear();
            if (cancel && *cancel) {
                file.cancelWriting();
                return fail(QStringLiteral("Export cancelled."));
            }
            // For example, 500000 of 2000000 points written gives 25; a percent is only sent when
            // it changes.
            const int percent = total > 0 ? int(written * 100 / total) : 100;
            if (progress && percent != reported)
                progress(reported = percent);
        }
    }
    if (const qint64 n = FileWrite::writeAll(file, out); n != out.size())
        return fail(FileWrite::failure(file, n, out.size()));
    // Until commit the target file is untouched, so a failure or cancelWriting above leaves it as
    // it was.
    if (!file.commit())
        return fail(file.errorString());
    if (progress && reported != 100)
        progress(100);
    return true;
}

bool writeLinesCsv(const QString &path, const QStringList &names, const QList<QSharedPointer<Line>> &lines,
                   QString *error)
{
    // A null line becomes an empty snapshot: it keeps its column in the header but never gives a
    // value.
    QList<Line::Snapshot> snapshots;
    for (const auto &line : lines)
        snapshots.append(line ? line->snapshot() : Line::Snapshot());
    return writeLinesCsv(path, names, snapshots, error);
}

LineCsvExportJob::LineCsvExportJob(QString path, QStringList names, const QList<QSharedPointer<Line>> &lines,
                                   std::function<bool(QString *)> after, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_names(std::move(names)), m_after(std::move(after))
{
    // Snapshots are taken here, so the export holds the points present at construction and later
    // appends do not reach it.
    for (const auto &line : lines)
        m_lines.append(line ? line->snapshot() : Line::Snapshot());
}

void LineCsvExportJob::start()
{
    // The pool task and the queued calls hold self so that, once the job is deleted, queued
    // progress and finish calls do nothing.
    QPointer<LineCsvExportJob> self(this);
    CsvExportJob::pool()->start(QRunnable::create([this, self] {
        QString error;
        const auto report = [this, self](int percent) {
            QMetaObject::invokeMethod(
                this,
                [self, percent] {
                    if (self)
                        emit self->progress(percent);
                },
                Qt::QueuedConnection);
        };
        bool ok = writeLinesCsv(m_path, m_names, m_lines, &error, report, &m_cancelled);
        if (ok && m_after)
            ok = m_after(&error);
        // Error text from a successful run is dropped so finished gets an empty string; a failure
        // without a message gets a generic one.
        if (ok)
            error.clear();
        else if (error.isEmpty())
            error = QStringLiteral("Cannot write %1.").arg(m_path);
        QMetaObject::invokeMethod(
            this,
            [self, error] {
                if (!self)
                    return;
                emit self->finished(error);
                self->deleteLater();
            },
            Qt::QueuedConnection);
    }));
}
