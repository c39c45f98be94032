#include "plots/csvexportjob.h"

#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>

CsvExportJob::CsvExportJob(QList<PlotExport::CurveSnapshot> curves, QChar decimalPoint, QObject *parent)
    : QObject(parent), m_curves(std::move(curves)), m_decimalPoint(decimalPoint)
{
    for (const PlotExport::CurveSnapshot &curve : std::as_const(m_curves))
        m_paths << curve.path;
}

QThreadPool *CsvExportJob::pool()
{
    static QThreadPool *exports = [] {
        // Owned by the application, whose end waits for a write still running.
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return exports;
}

void CsvExportJob::start()
{
    pool()->start([this] { run(); });
}

// Worker thread. Signals of this object are queued to its own thread.
void CsvExportJob::run()
{
    qsizetype total = 0;
    for (const PlotExport::CurveSnapshot &curve : std::as_const(m_curves))
        total += curve.size();
    qsizetype before = 0;
    int shown = -1;
    QStringList written;
    QString error;
    for (const PlotExport::CurveSnapshot &curve : std::as_const(m_curves)) {
        const auto report = [&](qsizetype done) {
            const int percent = total > 0 ? int((before + done) * 100 / total) : 100;
            if (percent != shown) {
                shown = percent;
                emit progress(percent, curve.path);
            }
            return !m_cancelled.load();
        };
        QString reason;
        if (!PlotExport::saveCurveCsv(curve, m_decimalPoint, report, &reason)) {
            error = tr("CSV export to %1 failed: %2").arg(QDir::toNativeSeparators(curve.path), reason);
            break;
        }
        written << curve.path;
        before += curve.size();
    }
    // The points are not needed any more; free them here rather than on the GUI thread.
    m_curves.clear();
    emit finished(written, error);
    deleteLater();
}
