#pragma once
#include "plots/plotexport.h"

#include <QObject>
#include <QStringList>
#include <atomic>

class QThreadPool;

// Writes the CSV files of a plot window's curves on a worker thread, one snapshot per file, so
// the window stays responsive while up to a million points per curve are formatted and written.
// The job lives on the thread that started it; its signals arrive there, and it deletes itself
// after finished.
class CsvExportJob : public QObject
{
    Q_OBJECT
public:
    CsvExportJob(QList<PlotExport::CurveSnapshot> curves, QChar decimalPoint, QObject *parent = nullptr);

    // Starts writing; at most one export thread runs at a time, later jobs wait their turn.
    void start();
    // Asks the writer to stop; a half-written file is discarded.
    void cancel() { m_cancelled = true; }
    QStringList paths() const { return m_paths; }

    // The pool every export runs on (one thread; it belongs to the application).
    static QThreadPool *pool();

signals:
    // Percent of all points written, and the file being written.
    void progress(int percent, QString path);
    // The files written; error is empty when all were written, else says which failed and why.
    void finished(QStringList written, QString error);

private:
    void run();

    QList<PlotExport::CurveSnapshot> m_curves;
    QStringList m_paths;
    QChar m_decimalPoint;
    std::atomic_bool m_cancelled{false};
};
