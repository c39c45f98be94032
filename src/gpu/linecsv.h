#pragma once
#include "line.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>

#include <atomic>
#include <functional>

// Writes the lines as CSV through QSaveFile: "time_s" and one column per line (header from names),
// one row per distinct time, a line without a point at that time leaving its cell empty. False when
// there is no line or the file cannot be written (error says why: "Nothing to export: the plot has
// no lines." or the file's error); the target then stays as it was. progress gets the percent of
// points written; a set cancel flag stops the writing and discards the file.
bool writeLinesCsv(const QString &path, const QStringList &names, const QList<Line::Snapshot> &lines,
                   QString *error = nullptr, const std::function<void(int)> &progress = {},
                   const std::atomic_bool *cancel = nullptr);
bool writeLinesCsv(const QString &path, const QStringList &names, const QList<QSharedPointer<Line>> &lines,
                   QString *error = nullptr);

// A CSV export of GL plot lines on the export thread, from snapshots that share the lines' points,
// so the window stays responsive while millions of points are written. Lives on the thread that
// made it, signals arrive there, and it deletes itself after finished.
class LineCsvExportJob : public QObject
{
    Q_OBJECT
public:
    // after runs on the export thread once the CSV is written (a sidecar); its false and error
    // fail the export.
    LineCsvExportJob(QString path, QStringList names, const QList<QSharedPointer<Line>> &lines,
                     std::function<bool(QString *error)> after = {}, QObject *parent = nullptr);
    void start();
    void cancel() { m_cancelled = true; }
    QString path() const { return m_path; }

signals:
    void progress(int percent);
    // error is empty when the file was written.
    void finished(QString error);

private:
    QString m_path;
    QStringList m_names;
    QList<Line::Snapshot> m_lines;
    std::function<bool(QString *)> m_after;
    std::atomic_bool m_cancelled{false};
};
