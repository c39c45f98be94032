// The Qwt replay plots: which results become lines, the values they take (real value, no NaN,
// no texts), the throttled redraw, the whole range at the end, and the CSV export.
#include "base/resultcolors.h"
#include "filesizelimit.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/plotwidget.h"
#include "plots/qwtreplayplot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// realValue is filled only for FormatReal results and is 0 for the others. valueText is the given
// text, or the number as text when no text is given.
CJobResult result(const QByteArray &name, int format, double value, const QString &text = {})
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.realValue = format == FormatReal ? value : 0;
    r.valueText = text.isEmpty() ? QString::number(value) : text;
    return r;
}

// One DME/RPM execution at time ms. It holds a real RPM value, a unit text, a state text and a
// LOAD that is always NaN. With extra it also holds a real LATE of 7, so that result appears only
// in later runs.
CJob execution(qint64 ms, double rpm, bool extra = false)
{
    CJob job("DME", "RPM");
    job.lastExecMs = ms;
    job.addResult(result("STAT_RPM_WERT", FormatReal, rpm));
    job.addResult(result("STAT_RPM_EINH", FormatText, 0, QStringLiteral("1/min")));
    job.addResult(result("STATE", FormatText, 0, QStringLiteral("OK")));
    job.addResult(result("LOAD", FormatReal, std::nan("")));
    if (extra)
        job.addResult(result("LATE", FormatReal, 7));
    return job;
}

// Two chunks of compact executions: units and texts, nulls, a result that is text at first and a
// number later, short rows, rows before the origin.
QList<std::shared_ptr<ReplayChunk>> compactChunks(qint64 t0)
{
    // All executions share one layout of six results. Every result is declared real with unit "u",
    // even the ones that carry texts in the rows.
    auto layout = std::make_shared<ReplayLayout>();
    layout->job = CJob("DME", "RPM");
    for (const char *name : {"STAT_RPM_WERT", "STAT_RPM_EINH", "STATE", "LOAD", "LATE", "STAT_T_WERT"}) {
        CJobResult r;
        r.name = name;
        r.unit = "u";
        r.format = FormatReal;
        r.type = CJobResult::typeForFormat(FormatReal);
        layout->results.append(r);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QList<std::shared_ptr<ReplayChunk>> chunks;
    // Two chunks of 40 rows each, so n runs from 0 to 79 across both chunks.
    for (int c = 0; c < 2; ++c) {
        auto chunk = std::make_shared<ReplayChunk>(layout);
        for (int i = 0; i < 40; ++i) {
            const int n = c * 40 + i;
            // Rows 0–2 carry 4 values and every row with n divisible by 7 carries 2. All other
            // rows carry 6, so LATE and STAT_T_WERT are missing from the short rows. For example,
            // n = 7 gives only RPM and the unit slot.
            const int count = n < 3 ? 4 : n % 7 == 0 ? 2 : 6;
            // The time is t0 + (n − 2) · 10. Rows 0 and 1 land at t0 − 20 and t0 − 10, before the
            // origin, and row 2 lands at t0.
            double *v = chunk->appendRow(t0 + (n - 2) * 10, count);
            // Slot by slot: RPM is 800 + n. The unit slot is NaN. STATE is n. LOAD is 0.5·n, or
            // NaN when n is a multiple of 5. LATE is −n·1e-3. STAT_T_WERT alternates between 1e300
            // and 1.0.
            const double values[] = {800.0 + n,          nan, double(n), n % 5 ? 0.5 * n : nan, -n * 1e-3,
                                     n % 2 ? 1e300 : 1.0};
            std::copy_n(values, count, v);
            // Every row gives the unit slot a text. STATE gets the text "OK" only while n < 30, so
            // it is text in the early rows and a plain number in the later ones.
            chunk->setText(1, QStringLiteral("1/min"));
            if (n < 30)
                chunk->setText(2, QStringLiteral("OK"));
        }
        chunks.append(chunk);
    }
    return chunks;
}

} // namespace

// Each test builds a QwtReplayPlot, sets its origin, passes the first job to onNewJob and then
// feeds batches or chunks. It then inspects the curves, the plots, the axes or the CSV output.
class TestQwtReplayPlot : public QObject
{
    Q_OBJECT

private slots:
    void titles_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("title");
        // replayResultTitle drops a "STAT_" prefix together with a "_WERT" suffix, and it drops a
        // "STATUS_" prefix. A name with neither stays unchanged.
        QTest::newRow("stat wert") << QByteArray("STAT_RPM_WERT") << QByteArray("RPM");
        QTest::newRow("status") << QByteArray("STATUS_LOAD") << QByteArray("LOAD");
        QTest::newRow("plain") << QByteArray("TEMP") << QByteArray("TEMP");
    }
    void titles()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, title);
        QCOMPARE(replayResultTitle(name), title);
    }

    // Strips come from the first job only; the unified plot takes later results too. Texts, units
    // and NaN give no points, and a result without any number gets no line.
    void lines_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("curves");
        // A strip plot draws only RPM, taken from the first job. The unified plot also takes LATE,
        // which first appears in a later run, so it has two curves.
        QTest::newRow("strip") << int(ReplayPlot::Kind::LineStrip) << 1;
        QTest::newRow("unified") << int(ReplayPlot::Kind::Unified) << 2;
    }
    void lines()
    {
        QFETCH(int, kind);
        QFETCH(int, curves);
        QwtReplayPlot plot{ReplayPlot::Kind(kind)};
        // The first argument to setStartTime becomes x = 0, and each point's x is its time minus
        // that origin.
        const qint64 t0 = 1738242309000;
        plot.setStartTime(t0);
        plot.onNewJob(execution(t0, 800));
        QList<CJob> batch;
        // The run at t0 − 5 comes before the origin. The runs at t0 + 100 and t0 + 200 become x =
        // 100 and x = 200.
        batch << execution(t0 - 5, 1) << execution(t0 + 100, 900.25) << execution(t0 + 200, 1000.5, true);
        plot.handleJobResultsBatch(batch);
        QCOMPARE(plot.curves().size(), curves);
        CustomQwtCurve *rpm = plot.curves().first();
        QCOMPARE(rpm->curveData()->size(), size_t(2)); // the point before the origin is dropped
        QCOMPARE(rpm->curveData()->rawSample(0), QPointF(100, 900.25));
        QCOMPARE(rpm->curveData()->rawSample(1), QPointF(200, 1000.5));
        QCOMPARE(rpm->title().text(), QStringLiteral("RPM"));
        for (const CustomQwtCurve *curve : plot.curves()) // LOAD is NaN throughout
            QVERIFY(curve->title().text() != QStringLiteral("LOAD"));
        // In both kinds this setup ends up with a single PlotWidget.
        QCOMPARE(plot.plots().size(), 1);

        // finish sets every plot's bottom axis to the whole range, from the origin to the newest
        // point.
        plot.finish();
        for (PlotWidget *p : plot.plots()) {
            QCOMPARE(p->axisInterval(QwtPlot::xBottom).minValue(), 0.0);
            QCOMPARE(p->axisInterval(QwtPlot::xBottom).maxValue(), 200.0);
        }
        // finish also turns following off, even when it was on before.
        plot.setFollowing(true);
        QVERIFY(plot.isFollowing());
        plot.finish();
        QVERIFY(!plot.isFollowing());
    }

    // Each result has a strip of its own: two of one session colour (twenty names apart) still get
    // two colours.
    void stripsApartInColour()
    {
        // Clears the session colours, then requests SIN3 first and nineteen other names after it.
        // The next new name is therefore twenty names after SIN3 in the session order.
        ResultColors::reset();
        ResultColors::colorFor(QStringLiteral("SIN3"));
        for (int i = 0; i < 19; ++i)
            ResultColors::colorFor(QStringLiteral("OTHER%1").arg(i));
        QwtReplayPlot plot{ReplayPlot::Kind::LineStrip};
        const qint64 t0 = 1738242309000;
        plot.setStartTime(t0);
        CJob job("DME", "STATUS_SINUS");
        job.lastExecMs = t0 + 10;
        job.addResult(result("STAT_SIN3_WERT", FormatReal, 1));
        job.addResult(result("STATUS_UNKNOWN_WERT", FormatReal, 2));
        plot.onNewJob(job);
        // The same job goes to onNewJob and to the batch, so both of its real results become
        // strips.
        plot.handleJobResultsBatch({job});
        QCOMPARE(plot.curves().size(), 2);
        QVERIFY2(plot.curves().at(0)->nominalColor() != plot.curves().at(1)->nominalColor(),
                 qPrintable(plot.curves().at(0)->nominalColor().name()));
    }

    // Many batches in a row redraw far fewer times while the plot is inactive.
    void throttled()
    {
        QwtReplayPlot plot(ReplayPlot::Kind::Unified);
        // While inactive the plot throttles its redraws.
        plot.setActive(false);
        plot.onNewJob(execution(0, 1));
        // Twenty batches of 100 executions each, at times 0 through 1999.
        for (int b = 0; b < 20; ++b) {
            QList<CJob> batch;
            for (int i = 0; i < 100; ++i)
                batch << execution(b * 100 + i, i);
            plot.handleJobResultsBatch(batch);
        }
        // The plot redraws fewer than once per batch.
        QVERIFY2(plot.redrawCount() < 20, qPrintable(QString::number(plot.redrawCount())));
        // Throttling skips only redraws and never data: all 2000 points are kept.
        QCOMPARE(plot.curves().first()->curveData()->size(), size_t(2000));
    }

    void exportCsv()
    {
        QTemporaryDir dir;
        QwtReplayPlot plot(ReplayPlot::Kind::Unified);
        // With the origin at 1000, the runs at 1010 and 1020 become times 10 and 20.
        plot.setStartTime(1000);
        plot.onNewJob(execution(1000, 1));
        plot.handleJobResultsBatch({execution(1010, 5.5), execution(1020, 6, true)});
        const QString path = dir.filePath(QStringLiteral("out.csv"));
        QString error;
        CJob base("DME", "RPM");
        // On failure exportCsv returns false and writes the cause into error.
        QVERIFY2(plot.exportCsv(path, base, &error), qPrintable(error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        // Fields in each line are separated by semicolons, and the header starts with the time
        // column.
        QVERIFY2(lines.at(0).startsWith("time;"), lines.at(0).constData());
        QCOMPARE(lines.at(1).trimmed(), QByteArray("10;5.5;")); // no column for LOAD, NaN throughout
        // LATE is 7 only in the second run, so the first row leaves that last field empty.
        QCOMPARE(lines.at(2).trimmed(), QByteArray("20;6;7"));
        // A file ending in ".info" is written next to the CSV.
        QVERIFY(QFile::exists(path + QStringLiteral(".info")));
    }
    // On a full disk the export fails with the cause and leaves no cut file.
    void exportThatDoesNotFitLeavesNothing()
    {
        QTemporaryDir dir;
        QwtReplayPlot plot(ReplayPlot::Kind::Unified);
        plot.setStartTime(1000);
        plot.onNewJob(execution(1000, 1));
        plot.handleJobResultsBatch({execution(1010, 5.5), execution(1020, 6, true)});
        const QString path = dir.filePath(QStringLiteral("out.csv"));
        QString error;
        bool limited = false;
        bool written = false;
        {
            // FileSizeLimit caps written files at 20 bytes while the object exists. The inner
            // block ends the limit before any checks run.
            FileSizeLimit fileLimit(20);
            limited = fileLimit.isSet();
            // The export is tried only if the limit could be set. Otherwise errno explains why it
            // could not.
            written = limited && plot.exportCsv(path, CJob("DME", "RPM"), &error);
        }
        QVERIFY2(limited, std::strerror(errno));
        QVERIFY(!written);
        // The error names the system's text for EFBIG, the file-too-large error.
        QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(error));
        // The directory stays empty, hidden files included, so neither a partial CSV nor an .info
        // file is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // Compact chunks plot exactly as the same executions given as jobs: the same lines in the same
    // order, the same points, the same export.
    void chunksPlotAsJobs_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("strip") << int(ReplayPlot::Kind::LineStrip);
        QTest::newRow("unified") << int(ReplayPlot::Kind::Unified);
    }
    void chunksPlotAsJobs()
    {
        QFETCH(int, kind);
        const qint64 t0 = 1738242309000;
        const auto chunks = compactChunks(t0);
        QwtReplayPlot compact{ReplayPlot::Kind(kind)};
        QwtReplayPlot copies{ReplayPlot::Kind(kind)};
        // Both plots get the same origin and the same first job, row 0 of the first chunk.
        for (QwtReplayPlot *plot : {&compact, &copies}) {
            plot->setStartTime(t0);
            plot->onNewJob(chunks.first()->job(0));
        }
        for (const auto &chunk : chunks) {
            // compact reads each chunk directly. copies gets the same rows turned into CJob values
            // by jobs().
            compact.handleReplayChunk(*chunk);
            copies.handleJobResultsBatch(chunk->jobs());
        }
        QCOMPARE(compact.curves().size(), copies.curves().size());
        // The strip and unified kinds give 2 and 5 curves, and the comparisons below require the
        // two plots to match curve for curve.
        QCOMPARE(compact.curves().size(), kind == int(ReplayPlot::Kind::LineStrip) ? 2 : 5);
        for (qsizetype i = 0; i < compact.curves().size(); ++i) {
            const CustomQwtCurve *a = compact.curves().at(i);
            const CustomQwtCurve *b = copies.curves().at(i);
            QCOMPARE(a->title().text(), b->title().text());
            QCOMPARE(a->curveData()->size(), b->curveData()->size());
            for (size_t k = 0; k < a->curveData()->size(); ++k)
                QCOMPARE(a->curveData()->rawSample(k), b->curveData()->rawSample(k));
        }
        // Both paths must agree on the newest time, including the rows dropped before the origin.
        QCOMPARE(compact.newestTime(), copies.newestTime());
        QCOMPARE(compact.plots().size(), copies.plots().size());
        compact.finish();
        copies.finish();
        QTemporaryDir dir;
        QByteArray exported[2];
        // Both plots are exported with the same base job, and the two files must match byte for
        // byte.
        for (int p = 0; p < 2; ++p) {
            const QString path = dir.filePath(QStringLiteral("out%1.csv").arg(p));
            QString error;
            QVERIFY2((p ? copies : compact).exportCsv(path, CJob("DME", "RPM"), &error), qPrintable(error));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            exported[p] = f.readAll();
        }
        // Rows 2 to 79 lie at or after the origin, which gives 78 data lines plus the header.
        QVERIFY(exported[0].count('\n') > 70);
        QCOMPARE(exported[0], exported[1]);
    }
};

// QTEST_MAIN creates the application object the plot widgets need.
QTEST_MAIN(TestQwtReplayPlot)
#include "tst_qwtreplayplot.moc"
