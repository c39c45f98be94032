// The line-strip window without drawing: paging, intake (live through the ring, replayed in
// batches), view arithmetic and input, texts, and the CSV export read by Python's csv module.
#include "base/appsettings.h"
#include "filesizelimit.h"
#include "gpu/gllinewindow.h"
#include "gpu/glreplayplot.h"
#include "gpu/linestripwindow.h"
#include "gpu/nicescaleengine.h"
#include "gpu/strippaging.h"
#include "gpu/unifiedlineplot.h"
#include "jobs/datareceiver.h"
#include "jobs/jobringbuffer.h"

#include <QDateTime>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <limits>
#include <memory>

namespace {

CJobResult result(const QByteArray &name, int format, double value, const QByteArray &unit = {})
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.unit = unit;
    switch (format) {
    case FormatInteger:
        r.intValue = qint16(value);
        break;
    case FormatLong:
        r.longValue = qint32(value);
        break;
    case FormatReal:
        r.realValue = value;
        break;
    case FormatByte:
        r.byteValue = quint8(value);
        break;
    case FormatWord:
        r.wordValue = quint16(value);
        break;
    case FormatDword:
        r.dwordValue = quint32(value);
        break;
    case FormatChar:
        r.charValue = qint8(value);
        break;
    default:
        r.valueText = QString::number(value);
        break;
    }
    return r;
}

// A job of ECU "D_MOTOR", job "STATUS_A" ended at ms after the origin with the given results.
CJob job(qint64 origin, qint64 ms, const QList<CJobResult> &results)
{
    CJob j("D_MOTOR", "STATUS_A");
    j.lastExecMs = origin + ms;
    j.results = results;
    return j;
}

QList<float> ys(const Line &line)
{
    QList<float> out;
    for (const LineVertex &v : line.vertices())
        out.append(v.y);
    return out;
}

} // namespace

class TstLineStripWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void paging_data();
    void paging();
    void layoutAndFormats();
    void valueColumnShowsNewest();
    void valueColumnLabelsKeepApart_data();
    void shortStripsLabelExtremes_data();
    void shortStripsLabelExtremes();
    void valueColumnLabelsKeepApart();
    void valuesBesideTheirStrips_data();
    void valuesBesideTheirStrips();
    void namesInsideTheirStrips_data();
    void namesInsideTheirStrips();
    void pagesByItselfUntilPagedByHand();
    void titles_data();
    void titles();
    void liveFirstJobShows();
    void layoutChangeStartsNewStrips();
    void samplesAfterRebuildFindTheirLines();
    void replayMatchesByName();
    void replayThroughReplayPlot();
    void replayChunksAsJobs_data();
    void replayChunksAsJobs();
    void replayedLinesFromFirstNumber_data();
    void replayedLinesFromFirstNumber();
    void follow();
    void bothWindowsFollowAlike_data();
    void bothWindowsFollowAlike();
    void zoomAndWheel();
    void keys();
    void texts_data();
    void texts();
    void tooltipOpensLeftAtRightBorder();
    void exportCsv();

private:
    QTemporaryDir m_dir;
    const qint64 m_origin = 1700000000000;
};

void TstLineStripWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
}

void TstLineStripWindow::paging_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("keys"); // c F12, d Page Down, u Page Up, + Up, - Down, digit: so many fit
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("visible");
    QTest::addColumn<int>("rows");
    QTest::newRow("six, F12") << 6 << "c"
                              << "Lines 1-3 of 6 (Page 1/2)" << 0 << 3 << 3;
    QTest::newRow("six, next page") << 6 << "cd"
                                    << "Lines 4-6 of 6 (Page 2/2)" << 3 << 3 << 3;
    QTest::newRow("six, past last page") << 6 << "cdd"
                                         << "Lines 4-6 of 6 (Page 2/2)" << 3 << 3 << 3;
    QTest::newRow("six, four per page") << 6 << "cdd+"
                                        << "Lines 5-6 of 6 (Page 2/2)" << 4 << 2 << 2;
    QTest::newRow("three, F12") << 3 << "c"
                                << "Lines 1-1 of 3 (Page 1/3)" << 0 << 1 << 1;
    QTest::newRow("three, grid") << 3 << "cc"
                                 << "Page 1/3 (1 per page, 1 cols)" << 0 << 1 << 1;
    QTest::newRow("three, off again") << 3 << "ccc"
                                      << "" << 0 << 3 << 3;
    QTest::newRow("none") << 0 << ""
                          << "" << 0 << 0 << 1;
    QTest::newRow("none, rows") << 0 << "c+"
                                << "Lines 1-0 of 0 (Page 1/1)" << 0 << 0 << 1;
    QTest::newRow("page up from first") << 6 << "cu"
                                        << "Lines 1-3 of 6 (Page 1/2)" << 0 << 3 << 3;
    QTest::newRow("six, four fit") << 6 << "4"
                                   << "Lines 1-4 of 6 (Page 1/2)" << 0 << 4 << 4;
    QTest::newRow("six, six fit") << 6 << "6"
                                  << "" << 0 << 6 << 6;
    QTest::newRow("six, next page, two fit") << 6 << "4d2"
                                             << "Lines 5-6 of 6 (Page 3/3)" << 4 << 2 << 2;
    QTest::newRow("none fit") << 6 << "0"
                              << "Lines 1-1 of 6 (Page 1/6)" << 0 << 1 << 1;
}

void TstLineStripWindow::paging()
{
    QFETCH(int, total);
    QFETCH(QString, keys);
    StripPaging p;
    p.setTotal(total);
    for (const QChar k : keys) {
        if (k == QLatin1Char('c'))
            p.cycleMode();
        else if (k == QLatin1Char('d'))
            p.stepPage(1);
        else if (k == QLatin1Char('u'))
            p.stepPage(-1);
        else if (k == QLatin1Char('+'))
            p.setLinesPerPage(p.linesPerPage + 1);
        else if (k == QLatin1Char('-'))
            p.setLinesPerPage(p.linesPerPage - 1);
        else if (k.isDigit())
            p.fitRows(k.digitValue());
    }
    QTEST(p.statusText(), "status");
    QTEST(p.firstLine(), "first");
    QTEST(p.visibleCount(), "visible");
    QTEST(p.rowCount(), "rows");
    if (total == 0)
        QCOMPARE(p.pageCount(), 1);
}

// A smaller total pulls the page back; zero lines allow only one line per page.
void TstLineStripWindow::layoutAndFormats()
{
    StripPaging p;
    p.setTotal(9);
    p.cycleMode(); // 4 per page
    p.stepPage(1);
    p.stepPage(1);
    QCOMPARE(p.page, 2);
    p.setTotal(5);
    QCOMPARE(p.page, 1);
    QCOMPARE(p.statusText(), QStringLiteral("Lines 5-5 of 5 (Page 2/2)"));

    // Formats char, byte, word, dword, text and binary (a hex text) get no strip and shift
    // nothing; the binary one is named.
    LineStripWindow w;
    w.setStartTime(m_origin);
    QSignalSpy notes(&w, &GlLineWindow::notPlottedChanged);
    const QList<CJobResult> results = {result("STAT_A_WERT", FormatReal, 1.5),
                                       result("C", FormatChar, 1),
                                       result("B", FormatByte, 2),
                                       result("I", FormatInteger, -3),
                                       result("W", FormatWord, 4),
                                       result("L", FormatLong, 70000),
                                       result("DW", FormatDword, 5),
                                       result("T", FormatText, 6),
                                       result("BIN", FormatBinary, 0),
                                       result("STAT_A_EINH", FormatText, 0),
                                       result("X_INFO", FormatReal, 1)};
    w.onNewJobMainThread(job(m_origin, 0, results));
    QCOMPARE(w.lines().size(), 3);
    QCOMPARE(w.lineResults().at(0).name, QByteArray("STAT_A_WERT"));
    QCOMPARE(w.lineResults().at(1).name, QByteArray("I"));
    QCOMPARE(w.lineResults().at(2).name, QByteArray("L"));
    QCOMPARE(w.paging().total, 3);
    QCOMPARE(w.notPlottedNote(), QStringLiteral("1 text result not plotted: BIN"));
    QCOMPARE(notes.count(), 1);
    w.handleJobResultMainThread(job(m_origin, 1500, results));
    QCOMPARE(ys(*w.lines().at(0)), QList<float>{1.5f});
    QCOMPARE(ys(*w.lines().at(1)), QList<float>{-3.0f});
    QCOMPARE(ys(*w.lines().at(2)), QList<float>{70000.0f});
    QCOMPARE(w.lines().at(0)->vertices().at(0).x, 1.5f);
    // Colours: the session's colour of the result name, on the points and on the line.
    const QColor c1 = w.lineColor(w.lineResults().at(1));
    QCOMPARE(w.lines().at(1)->color(), c1);
    QCOMPARE(w.lines().at(1)->vertices().at(0).g, float(c1.greenF()));
}

void TstLineStripWindow::titles_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<QString>("title");
    QTest::newRow("stat wert rpm") << QByteArray("STAT_X_WERT") << QByteArray("rpm") << "X [rpm]";
    QTest::newRow("lower case") << QByteArray("stat_x_wert") << QByteArray() << "x";
    QTest::newRow("status") << QByteArray("STATUS_LAMBDA") << QByteArray("-") << "LAMBDA [-]";
}

void TstLineStripWindow::titles()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, unit);
    LineStripWindow w;
    QVERIFY(!w.translate());
    QTEST(w.displayName(result(name, FormatReal, 0, unit)), "title");
}

// Through the real ring and receiver: the first job builds the layout and its values show.
void TstLineStripWindow::liveFirstJobShows()
{
    LineStripWindow w;
    w.setStartTime(m_origin);
    CJob watched("D_MOTOR", "STATUS_A");
    w.startReceiver();
    w.setJob(watched);
    QVERIFY(w.receiver());
    const QList<CJobResult> results = {result("STAT_X_WERT", FormatReal, 7.0),
                                       result("STAT_X_EINH", FormatText, 0), result("Y", FormatInteger, 3)};
    // Another job and a failed run of this one are not drawn.
    JobRingBuffer::instance().push(JobPtr::create(job(m_origin, 500, results)), 0);
    CJob other("D_GETRIEBE", "STATUS_A");
    other.results = results;
    JobRingBuffer::instance().push(JobPtr::create(other), 0);
    JobRingBuffer::instance().push(JobPtr::create(job(m_origin, 700, results)), 3);
    QTRY_COMPARE(w.lines().size(), 2);
    QTRY_COMPARE(w.lines().at(0)->pointCount(), 1);
    QCOMPARE(ys(*w.lines().at(0)), QList<float>{7.0f});
    QCOMPARE(ys(*w.lines().at(1)), QList<float>{3.0f});
    JobRingBuffer::instance().push(JobPtr::create(job(m_origin, 1000, results)), 0);
    QTRY_COMPARE(w.lines().at(1)->pointCount(), 2);
}

// A changed result count starts new strips from that job; the old lines are retired, not dropped.
void TstLineStripWindow::layoutChangeStartsNewStrips()
{
    LineStripWindow w;
    w.setStartTime(m_origin);
    const QList<CJobResult> three = {result("A", FormatReal, 1), result("B", FormatReal, 2),
                                     result("C", FormatReal, 3)};
    w.onNewJobMainThread(job(m_origin, 0, three));
    w.handleJobResultMainThread(job(m_origin, 100, three));
    const QSharedPointer<Line> oldA = w.lines().at(0);
    const QList<CJobResult> two = {result("C", FormatReal, 30), result("A", FormatReal, 10)};
    w.onNewJobMainThread(job(m_origin, 200, two));
    QCOMPARE(w.lines().size(), 2);
    QCOMPARE(w.retiredLineCount(), 3);
    QCOMPARE(oldA->pointCount(), 1); // kept until its GL objects are released at the next frame
    w.handleJobResultMainThread(job(m_origin, 300, two));
    QCOMPARE(ys(*w.lines().at(0)), QList<float>{30.0f});
    QCOMPARE(ys(*w.lines().at(1)), QList<float>{10.0f});
}

// Values computed on the worker before a rebuild land in the strips of their names afterwards.
void TstLineStripWindow::samplesAfterRebuildFindTheirLines()
{
    LineStripWindow w;
    w.setStartTime(m_origin);
    w.onNewJobMainThread(job(m_origin, 0, {result("A", FormatReal, 1), result("B", FormatReal, 2)}));
    const QList<LineSample> samples = {{"A", 1.0f, 11.0f}, {"B", 1.0f, 22.0f}, {"GONE", 1.0f, 99.0f}};
    w.onNewJobMainThread(job(m_origin, 0, {result("B", FormatReal, 2), result("A", FormatReal, 1)}));
    w.appendSamples(samples);
    QCOMPARE(ys(*w.lines().at(0)), QList<float>{22.0f});
    QCOMPARE(ys(*w.lines().at(1)), QList<float>{11.0f});
}

// A stored execution without one result keeps every later value in its own strip.
void TstLineStripWindow::replayMatchesByName()
{
    LineStripWindow w;
    w.setActive(false);
    QVERIFY(!w.isFollowing());
    w.setStartTime(m_origin);
    const CJob first = job(m_origin, 0,
                           {result("A", FormatReal, 1), result("T", FormatText, 0),
                            result("B", FormatLong, 2), result("C", FormatReal, 3)});
    w.onNewJobMainThread(first);
    QList<CJob> chunk = {first, job(m_origin, 1000, {result("A", FormatReal, 4), result("C", FormatReal, 6)}),
                         job(m_origin, 2000,
                             {result("C", FormatReal, 9), result("B", FormatLong, 8),
                              result("A", FormatReal, 7), result("EXTRA", FormatReal, 100)}),
                         job(m_origin, -500, {result("A", FormatReal, 0)})};
    w.handleJobResultsBatch(chunk);
    QCOMPARE(ys(*w.lines().at(0)), (QList<float>{1, 4, 7, 0}));
    QCOMPARE(ys(*w.lines().at(1)), (QList<float>{2, 8}));
    QCOMPARE(ys(*w.lines().at(2)), (QList<float>{3, 6, 9}));
    QCOMPARE(w.lines().at(0)->vertices().at(3).x, -0.5f); // ended before the origin
    // Before a layout nothing is taken.
    LineStripWindow empty;
    empty.handleJobResultsBatch(chunk);
    QVERIFY(empty.lines().isEmpty());
}

// Compact chunks give both GL plots the same points as the same executions given as jobs: texts,
// units and nulls left out, short rows, rows before the origin, two results on one line.
void TstLineStripWindow::replayChunksAsJobs_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArrayList>("names");
    const QByteArrayList shared{"STAT_N_WERT", "STAT_N_EINH", "STATE", "LOAD", "N", "STAT_T_WERT"};
    const QByteArrayList own{"STAT_N_WERT", "STAT_N_EINH", "STATE", "LOAD", "STAT_U_WERT", "STAT_T_WERT"};
    QTest::newRow("strip") << int(ReplayPlot::Kind::LineStrip) << shared;
    QTest::newRow("unified") << int(ReplayPlot::Kind::Unified) << shared;
    QTest::newRow("strip, a line per result") << int(ReplayPlot::Kind::LineStrip) << own;
    QTest::newRow("unified, a line per result") << int(ReplayPlot::Kind::Unified) << own;
}

void TstLineStripWindow::replayChunksAsJobs()
{
    QFETCH(int, kind);
    QFETCH(QByteArrayList, names);
    auto layout = std::make_shared<ReplayLayout>();
    layout->job = CJob("DME", "RPM");
    for (const QByteArray &name : names) {
        CJobResult r;
        r.name = name;
        r.format = FormatReal;
        r.type = CJobResult::typeForFormat(FormatReal);
        layout->results.append(r);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ReplayChunk chunk(layout);
    for (int i = 0; i < 60; ++i) {
        const int count = i % 7 == 3 ? 3 : 6;
        double *v = chunk.appendRow(m_origin + (i - 2) * 100, count);
        const double values[] = {800.0 + i, nan, double(i), i % 5 ? 0.5 * i : nan, -i * 1e-3, 1e30 * i};
        std::copy_n(values, count, v);
        chunk.setText(1, QStringLiteral("1/min"));
        if (i < 40)
            chunk.setText(2, QStringLiteral("OK"));
    }
    GlReplayPlot compact{ReplayPlot::Kind(kind)};
    GlReplayPlot copies{ReplayPlot::Kind(kind)};
    for (GlReplayPlot *plot : {&compact, &copies}) {
        plot->setActive(false);
        plot->setStartTime(m_origin);
        plot->onNewJob(chunk.job(0));
    }
    compact.handleReplayChunk(chunk);
    copies.handleJobResultsBatch(chunk.jobs());
    const auto a = compact.plot()->plotLines();
    const auto b = copies.plot()->plotLines();
    QCOMPARE(a.size(), b.size());
    QVERIFY(a.size() >= 3);
    int points = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        QCOMPARE(a.at(i)->name(), b.at(i)->name());
        const QList<LineVertex> va = a.at(i)->vertices();
        const QList<LineVertex> vb = b.at(i)->vertices();
        QCOMPARE(va.size(), vb.size());
        for (qsizetype k = 0; k < va.size(); ++k) {
            QCOMPARE(va.at(k).x, vb.at(k).x);
            QCOMPARE(va.at(k).y, vb.at(k).y);
        }
        points += int(va.size());
    }
    QVERIFY(points > 100);
    if (UnifiedLinePlot *u = compact.unified()) {
        for (auto it = u->lines().cbegin(); it != u->lines().cend(); ++it) {
            QCOMPARE(it->minValue, copies.unified()->lines().value(it.key()).minValue);
            QCOMPARE(it->maxValue, copies.unified()->lines().value(it.key()).maxValue);
        }
    }
}

void TstLineStripWindow::replayedLinesFromFirstNumber_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("compact");
    QTest::addColumn<QStringList>("firstLines"); // after the first chunk
    QTest::addColumn<QStringList>("lines");      // after the second
    const QStringList strips{"LATE", "A (JA)", "A (JB)"};
    const QStringList keys{"A (JA)", "A (JB)", "LATE"}; // in key order
    QTest::newRow("strips, compact") << int(ReplayPlot::Kind::LineStrip) << true
                                     << QStringList{"A (JA)", "A (JB)"} << strips;
    QTest::newRow("strips, jobs") << int(ReplayPlot::Kind::LineStrip) << false
                                  << QStringList{"A (JA)", "A (JB)"} << strips;
    QTest::newRow("unified, compact")
        << int(ReplayPlot::Kind::Unified) << true << QStringList{"A (JA)", "A (JB)"} << keys;
    QTest::newRow("unified, jobs") << int(ReplayPlot::Kind::Unified) << false
                                   << QStringList{"A (JA)", "A (JB)"} << keys;
}

// A replay offers every recorded result; a line comes with the result's first number, in the
// results' order, with a colour of its own. A result only ever recorded as text, or never recorded,
// gets none. Results the replay names apart (two jobs' A) are two lines with two colours.
void TstLineStripWindow::replayedLinesFromFirstNumber()
{
    QFETCH(int, kind);
    QFETCH(bool, compact);
    QFETCH(QStringList, firstLines);
    QFETCH(QStringList, lines);
    auto layout = std::make_shared<ReplayLayout>();
    layout->job = CJob("D_MOTOR", "JA");
    for (const char *name :
         {"LATE", "JOB_STATUS", "STATUS_A_WERT (JA)", "SPARE", "STAT_A_EINH", "STATUS_A_WERT (JB)"}) {
        CJobResult r;
        r.name = name;
        r.format = FormatReal;
        r.type = CJobResult::typeForFormat(FormatReal);
        layout->results.append(r);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // LATE is a text in the first chunk and a number in the second.
    QList<std::shared_ptr<ReplayChunk>> chunks;
    for (int c = 0; c < 2; ++c) {
        auto chunk = std::make_shared<ReplayChunk>(layout);
        for (int i = 0; i < 20; ++i) {
            const int n = 20 * c + i;
            double *v = chunk->appendRow(m_origin + 100 * n, 6);
            const double values[] = {double(n), nan, 10.0 + n, nan, nan, 1000.0 + n};
            std::copy_n(values, 6, v);
            if (c == 0)
                chunk->setText(0, QStringLiteral("n/a"));
            chunk->setText(1, QStringLiteral("OKAY"));
            chunk->setText(4, QStringLiteral("rpm"));
        }
        chunks.append(chunk);
    }
    GlReplayPlot plot{ReplayPlot::Kind(kind)};
    plot.setStartTime(m_origin);
    CJob first = chunks.first()->job(0);
    first.results = layout->results;
    plot.onNewJob(first);
    QVERIFY(plot.plot()->plotLines().isEmpty());
    const auto names = [&plot] {
        QStringList out;
        if (plot.lineStrip()) {
            for (const auto &line : plot.lineStrip()->lines())
                out.append(line->name());
        } else {
            out = plot.unified()->lines().keys();
        }
        return out;
    };
    for (int c = 0; c < 2; ++c) {
        if (compact)
            plot.handleReplayChunk(*chunks.at(c));
        else
            plot.handleJobResultsBatch(chunks.at(c)->jobs());
        QCOMPARE(names(), c == 0 ? firstLines : lines);
    }
    const QList<QSharedPointer<Line>> made = plot.plot()->plotLines();
    QCOMPARE(plot.plot()->csvNames().size(), made.size());
    for (qsizetype i = 0; i < made.size(); ++i) {
        const QList<float> values = ys(*made.at(i));
        QVERIFY(!values.isEmpty());
        // Each line holds its own column's values only.
        const float lo = *std::min_element(values.cbegin(), values.cend());
        const float hi = *std::max_element(values.cbegin(), values.cend());
        QVERIFY2(hi < 10 || (lo >= 10 && hi < 1000) || lo >= 1000, qPrintable(names().at(i)));
        for (qsizetype k = 0; k < i; ++k)
            QVERIFY(made.at(i)->color() != made.at(k)->color());
    }
    if (plot.lineStrip()) {
        QCOMPARE(ys(*plot.lineStrip()->lines().at(0)).size(), 20); // LATE from its first number on
        QCOMPARE(plot.lineStrip()->paging().total, 3);
    }
}

// Driven as the history windows drive their plots: recorded units kept, whole range at the end.
void TstLineStripWindow::replayThroughReplayPlot()
{
    GlReplayPlot plot(ReplayPlot::Kind::LineStrip);
    ReplayPlot &replay = plot;
    replay.setActive(false);
    replay.setStartTime(m_origin);
    const CJob first =
        job(m_origin, 0, {result("STAT_N_WERT", FormatReal, 800), result("STAT_N_EINH", FormatText, 0)});
    CJob withUnit = first;
    withUnit.results[0].unit = "1/min";
    withUnit.results[1].valueText = QStringLiteral("rpm");
    replay.onNewJob(withUnit);
    QList<CJob> chunk;
    for (int i = 0; i < 100; ++i)
        chunk.append(job(m_origin, 100 * i, {result("STAT_N_WERT", FormatReal, 800 + i)}));
    replay.handleJobResultsBatch(chunk);
    // The strip comes with the first number, titled from the first job.
    QCOMPARE(plot.lineStrip()->lines().at(0)->name(), QStringLiteral("N [1/min]"));
    replay.finish();
    QVERIFY(!replay.isFollowing());
    QCOMPARE(plot.lineStrip()->viewStart(), 0.0f);
    QCOMPARE(plot.lineStrip()->viewEnd(), 9.9f);
    replay.setFollowing(true);
    QCOMPARE(plot.lineStrip()->viewEnd(), 9.9f);
    QCOMPARE(plot.lineStrip()->viewStart(), 9.9f - 30.0f);
    QString error;
    const QString path = m_dir.filePath(QStringLiteral("replay.csv"));
    QVERIFY2(replay.exportCsv(path, first, &error), qPrintable(error));
    QVERIFY(QFile::exists(path + QStringLiteral(".info")));
    QVERIFY(!replay.exportCsv(m_dir.filePath(QStringLiteral("missing/dir/x.csv")), first, &error));
    QVERIFY(!error.isEmpty());
}

void TstLineStripWindow::follow()
{
    LineStripWindow w;
    w.setStartTime(m_origin);
    QCOMPARE(w.viewStart(), 0.0f);
    QCOMPARE(w.viewEnd(), 30.0f);
    w.followStep(m_origin + 29999);
    QCOMPARE(w.viewStart(), 0.0f);
    w.followStep(m_origin + 30000);
    QCOMPARE(w.viewStart(), 30.0f);
    QCOMPARE(w.viewEnd(), 60.0f);
    w.followStep(m_origin + 59000);
    QCOMPARE(w.viewStart(), 30.0f);
    w.followStep(m_origin + 60000);
    QCOMPARE(w.viewStart(), 60.0f);
    // Panning ends following; the view then stays.
    w.keyPressed(Qt::Key_Left);
    QVERIFY(!w.isFollowing());
    QCOMPARE(w.viewStart(), 52.5f);
    w.followStep(m_origin + 200000);
    QCOMPARE(w.viewStart(), 52.5f);
}

// The two GL line windows share follow mode and the newest-value readouts: a live window follows
// from the start a page at a time, panning ends it, zooming keeps it, F brings it back in a live
// window only; the readout away from the pointer shows each line's newest value.
void TstLineStripWindow::bothWindowsFollowAlike_data()
{
    QTest::addColumn<bool>("unified");
    QTest::addColumn<bool>("panEndsFollow");
    QTest::newRow("strip") << false << true;
    QTest::newRow("unified") << true << false;
}

void TstLineStripWindow::bothWindowsFollowAlike()
{
    QFETCH(bool, unified);
    QFETCH(bool, panEndsFollow);
    std::unique_ptr<GlLineWindow> w;
    if (unified)
        w = std::make_unique<UnifiedLinePlot>();
    else
        w = std::make_unique<LineStripWindow>();
    const auto press = [&w](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent e(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(w.get(), &e);
    };
    w->resize(880, 600);
    w->setStartTime(m_origin);
    QVERIFY(w->isActive());
    QVERIFY(w->isFollowing());
    w->followStep(m_origin + 45000);
    QCOMPARE(w->viewStart(), 45.0f);
    QCOMPARE(w->viewEnd(), 75.0f);
    press(Qt::Key_Plus);
    QVERIFY(w->isFollowing());
    press(Qt::Key_Left);
    QCOMPARE(w->isFollowing(), !panEndsFollow);
    if (!panEndsFollow)
        press(Qt::Key_F);
    const float start = w->viewStart();
    w->followStep(m_origin + 500000);
    QCOMPARE(w->viewStart(), start);
    press(Qt::Key_F);
    QVERIFY(w->isFollowing());
    QVERIFY(w->viewStart() > 1e6f); // now, seconds after an origin years back
    w->setActive(false);
    QVERIFY(!w->isFollowing());
    press(Qt::Key_F);
    QVERIFY(!w->isFollowing());

    const CJob first = job(m_origin, 1000, {result("STAT_N_WERT", FormatReal, 800)});
    w->onNewJobMainThread(first);
    w->handleJobResultMainThread(first);
    w->appendSamples({{"STAT_N_WERT", 2.0f, 5.0f}});
    const auto readout = [&]() -> QString {
        if (auto *strip = dynamic_cast<LineStripWindow *>(w.get()))
            return strip->valueColumnTexts().value(0);
        auto *plot = static_cast<UnifiedLinePlot *>(w.get());
        return plot->legendText(plot->lines().first()).section(QStringLiteral(": "), 1);
    };
    QCOMPARE(readout(), QStringLiteral("5.00"));
    w->handleJobResultsBatch({job(m_origin, 3000, {result("STAT_N_WERT", FormatReal, 7.25)})});
    QCOMPARE(readout(), QStringLiteral("7.25"));
    QCOMPARE(w->plotLines().at(0)->pointCount(), 3);
}

void TstLineStripWindow::zoomAndWheel()
{
    LineStripWindow w;
    w.resize(880, 600); // plot width 800
    w.setView(10, 40);
    w.zoom(true, 0.25f);
    QCOMPARE(w.viewEnd() - w.viewStart(), 20.0f);
    QCOMPARE(w.viewStart(), 12.5f); // the anchor at 17.5 s stays put
    w.zoom(false, 0.25f);
    QVERIFY(qAbs(w.viewStart() - 10.0f) < 1e-4f);
    QVERIFY(qAbs(w.viewEnd() - 40.0f) < 1e-4f);
    QVERIFY(w.isFollowing()); // zooming keeps following

    // One notch up at x = 200 (a quarter of the plot): x1.5 in around that point.
    w.setView(0, 30);
    QWheelEvent up(QPointF(200, 100), QPointF(200, 100), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&w, &up);
    QCOMPARE(w.viewEnd() - w.viewStart(), 20.0f);
    QCOMPARE(w.viewStart(), 2.5f);
    QWheelEvent down(QPointF(200, 100), QPointF(200, 100), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&w, &down);
    QVERIFY(qAbs(w.viewEnd() - w.viewStart() - 30.0f) < 1e-4f);
}

void TstLineStripWindow::keys()
{
    LineStripWindow w;
    w.resize(880, 600);
    w.setStartTime(m_origin);
    w.setActive(false);
    w.keyPressed(Qt::Key_F);
    QVERIFY(!w.isFollowing()); // inactive: F does nothing
    w.setActive(true);
    QVERIFY(w.isFollowing());
    w.keyPressed(Qt::Key_F);
    QVERIFY(!w.isFollowing());
    w.keyPressed(Qt::Key_F);
    QVERIFY(w.isFollowing());
    QVERIFY(w.viewStart() > 1e6f); // jumped to now: the origin lies years back

    w.setView(0, 40);
    w.keyPressed(Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(w.viewStart(), 40.0f);
    w.keyPressed(Qt::Key_Plus);
    QCOMPARE(w.viewEnd() - w.viewStart(), 40.0f / 1.5f);
    w.keyPressed(Qt::Key_R);
    QCOMPARE(w.viewStart(), 0.0f);
    QCOMPARE(w.viewEnd(), 30.0f);
    w.keyPressed(Qt::Key_I);
    QVERIFY(w.tooltipShown());
    w.keyPressed(Qt::Key_S);
    QVERIFY(!w.scrollBarShown());
    QCOMPARE(w.plotRect().height(), w.height() - 30);

    // Paging keys through the key event, as a user presses them.
    const QList<CJobResult> six = {result("A", 8, 1), result("B", 8, 1), result("C", 8, 1),
                                   result("D", 8, 1), result("E", 8, 1), result("F", 8, 1)};
    w.onNewJobMainThread(job(m_origin, 0, six));
    QKeyEvent f12(QEvent::KeyPress, Qt::Key_F12, Qt::NoModifier);
    QVERIFY(QCoreApplication::sendEvent(&w, &f12));
    QCOMPARE(w.statusText(), QStringLiteral("Lines 1-3 of 6 (Page 1/2)"));
    w.keyPressed(Qt::Key_PageDown);
    QCOMPARE(w.statusText(), QStringLiteral("Lines 4-6 of 6 (Page 2/2)"));
    w.keyPressed(Qt::Key_Up);
    QCOMPARE(w.statusText(), QStringLiteral("Lines 5-6 of 6 (Page 2/2)"));
    QCOMPARE(w.bandWidth(), 70);
    w.keyPressed(Qt::Key_F12);
    QCOMPARE(w.bandWidth(), 0); // grid mode: no value band

    // T switches the titles and stores the choice.
    w.keyPressed(Qt::Key_T);
    QVERIFY(w.translate());
    QCOMPARE(AppSettings::instance().value(QStringLiteral("plotwindow"), QStringLiteral("translate")).toInt(),
             1);
    w.keyPressed(Qt::Key_T);
}

void TstLineStripWindow::texts_data()
{
    QTest::addColumn<bool>("time");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("hours") << true << 3725.5 << "1:02:05";
    QTest::newRow("ms") << true << 65.25 << " 1:05.250";
    QTest::newRow("whole seconds") << true << 65.0 << " 1:05";
    QTest::newRow("negative") << true << -1.0 << "--:--";
    QTest::newRow("beyond 99 h") << true << 400000.0 << ">99h";
    QTest::newRow("small value") << false << 0.0005 << "5.0e-04";
    QTest::newRow("large value") << false << 1234.4 << "1234";
    QTest::newRow("plain value") << false << 12.345 << "12.35";
    QTest::newRow("zero") << false << 0.0 << "0.00";
}

void TstLineStripWindow::texts()
{
    QFETCH(bool, time);
    QFETCH(double, value);
    QTEST(time ? LineStripWindow::timeText(value) : LineStripWindow::valueText(value), "text");
}

void TstLineStripWindow::tooltipOpensLeftAtRightBorder()
{
    LineStripWindow w;
    w.resize(800, 600);
    const QSize size(120, 60);
    QCOMPARE(w.tooltipPosition(QPoint(100, 100), size), QPoint(120, 120));
    QCOMPARE(w.tooltipPosition(QPoint(700, 100), size), QPoint(560, 120));
    QCOMPARE(w.tooltipPosition(QPoint(100, 580), size), QPoint(120, 500));
}

// One row per distinct time with empty cells where a line has no point, read by Python's csv.
void TstLineStripWindow::exportCsv()
{
    LineStripWindow w;
    w.setStartTime(m_origin);
    const QString path = m_dir.filePath(QStringLiteral("strips.csv"));
    QVERIFY(!w.exportCsv(path)); // no lines
    w.onNewJobMainThread(
        job(m_origin, 0, {result("STAT_A_WERT", FormatReal, 0), result("B", FormatReal, 0)}));
    w.handleJobResultsBatch(
        {job(m_origin, 0, {result("STAT_A_WERT", FormatReal, 1.5)}),
         job(m_origin, 250, {result("B", FormatReal, -2), result("STAT_A_WERT", FormatReal, 2.5)}),
         job(m_origin, 500, {result("B", FormatReal, 3)}),
         job(m_origin, 3600123, {result("B", FormatReal, 4)})});
    QVERIFY(w.exportCsv(path));
    QVERIFY(!w.exportCsv(m_dir.filePath(QStringLiteral("no/such/dir/x.csv"))));
    static const char *Reader = "import csv,sys\n"
                                "rows=list(csv.reader(open(sys.argv[1],newline='')))\n"
                                "print(rows[0])\n"
                                "for r in rows[1:]: print([float(r[0])]+r[1:])\n";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(Reader), path});
    QVERIFY2(python.waitForFinished(60000), qPrintable(python.errorString()));
    QCOMPARE(python.exitCode(), 0);
    const QByteArray expected = "['time_s', 'STAT_A_WERT', 'B']\n"
                                "[0.0, '1.5', '']\n"
                                "[0.25, '2.5', '-2']\n"
                                "[0.5, '', '3']\n"
                                "[3600.12305, '', '4']\n";
    QCOMPARE(python.readAllStandardOutput().replace("\r", ""), expected);

    // On a full disk no cut file is left behind.
    const QString cut = m_dir.filePath(QStringLiteral("cut.csv"));
    bool limited = false;
    bool written = false;
    {
        FileSizeLimit fileLimit(40);
        limited = fileLimit.isSet();
        written = limited && w.exportCsv(cut);
    }
    QVERIFY(limited);
    QVERIFY(!written);
    QVERIFY(!QFile::exists(cut));
}

// The value column reads the newest value of each strip while the curves move, whatever the
// cursor does.
void TstLineStripWindow::valueColumnShowsNewest()
{
    LineStripWindow w;
    w.resize(900, 600);
    w.setStartTime(m_origin);
    const CJob first =
        job(m_origin, 100, {result("STAT_A_WERT", FormatReal, 1.5), result("B", FormatInteger, 7)});
    w.onNewJobMainThread(first);
    QCOMPARE(w.valueColumnTexts(), (QStringList{QString(), QString()}));
    w.handleJobResultMainThread(first);
    QCOMPARE(w.valueColumnTexts(), (QStringList{"1.50", "7.00"}));
    for (int i = 2; i <= 50; ++i)
        w.handleJobResultMainThread(
            job(m_origin, 100 * i,
                {result("STAT_A_WERT", FormatReal, 99.48274 * i), result("B", FormatInteger, i)}));
    QCOMPARE(w.valueColumnTexts(), (QStringList{"4974.14", "50.00"}));
}

void TstLineStripWindow::valueColumnLabelsKeepApart_data()
{
    QTest::addColumn<float>("step");
    QTest::newRow("roomy") << 40.0f;
    QTest::newRow("just enough") << 18.0f;
    QTest::newRow("tight") << 12.0f;
    QTest::newRow("crowded") << 5.0f;
    QTest::newRow("very crowded") << 1.5f;
}

// "10.00" over "5.00" no more: the value column's font shrinks with its strips, down to a smallest
// size; a value of that size fits its strip where the strip is high enough for it (and where not,
// values are left out: valuesBesideTheirStrips).
void TstLineStripWindow::valueColumnLabelsKeepApart()
{
    QFETCH(float, step);
    const float textHeight = 16;
    const LineStripWindow::ValueColumnLayout layout = LineStripWindow::valueColumnLayout(step, textHeight);
    QVERIFY(layout.scale >= LineStripWindow::MinValueFontScale && layout.scale <= 1.0f);
    if (step >= textHeight + 2)
        QCOMPARE(layout.scale, 1.0f);
    if (step >= (textHeight + 2) * LineStripWindow::MinValueFontScale)
        QVERIFY2(textHeight * layout.scale <= step, qPrintable(QStringLiteral("scale %1").arg(layout.scale)));
    else
        QCOMPARE(layout.scale, LineStripWindow::MinValueFontScale);
}

void TstLineStripWindow::valuesBesideTheirStrips_data()
{
    QTest::addColumn<int>("plotHeight");
    QTest::addColumn<int>("strips");
    QTest::addColumn<int>("f12"); // paging mode
    QTest::newRow("log viewer, 17 strips") << 237 << 17 << 0;
    QTest::newRow("11 strips, remainder 10") << 230 << 11 << 0;
    QTest::newRow("11 strips, remainder 3") << 300 << 11 << 0;
    QTest::newRow("no remainder") << 240 << 8 << 0;
    QTest::newRow("one strip") << 237 << 1 << 0;
    QTest::newRow("strips lower than the text") << 237 << 40 << 0;
    QTest::newRow("strips of 2 px") << 237 << 100 << 0;
    QTest::newRow("rows of a page") << 237 << 17 << 1;
    QTest::newRow("grid page") << 301 << 17 << 2;
}

// Beside "SIN9" the value column read SIN8's value: it was spaced by the plot's height over the
// strip count while the strips are that rounded down, the last one taking the rest. Each value's
// baseline lies inside its own strip, no value runs into the one above, and where the strips are
// high enough for the smallest font every strip shows its value.
void TstLineStripWindow::valuesBesideTheirStrips()
{
    QFETCH(int, plotHeight);
    QFETCH(int, strips);
    QFETCH(int, f12);
    LineStripWindow w;
    w.setAutoPaging(false); // the strips as the keys lay them out, however low
    w.resize(900, plotHeight + LineStripWindow::TimeAxisHeight + LineStripWindow::ScrollBarHeight);
    w.setStartTime(m_origin);
    QList<CJobResult> results;
    for (int i = 0; i < strips; ++i)
        results << result("STAT_SIN" + QByteArray::number(i) + "_WERT", FormatReal, i);
    w.onNewJobMainThread(job(m_origin, 0, results));
    w.handleJobResultMainThread(job(m_origin, 100, results));
    for (int i = 0; i < f12; ++i)
        w.keyPressed(Qt::Key_F12);
    QCOMPARE(w.plotRect().height(), plotHeight);
    const int visible = w.paging().visibleCount();
    const int rows = w.paging().rowCount();
    QVERIFY(visible > 0);
    QCOMPARE(w.valueColumnTexts().size(), visible);

    const float textHeight = 16;
    const LineStripWindow::ValueColumnLayout layout = w.valueColumnPlaces(textHeight);
    QVERIFY(layout.scale >= LineStripWindow::MinValueFontScale && layout.scale <= 1.0f);
    const float shown = textHeight * layout.scale;
    float above = float(w.plotRect().top());
    int last = -1;
    for (const LineStripWindow::ValuePlace &place : layout.places) {
        QVERIFY2(place.strip > last && place.strip < visible, qPrintable(QString::number(place.strip)));
        last = place.strip;
        const QRect cell = w.cellRect(place.strip, 0, rows, 1);
        QVERIFY2(place.baseline > cell.top() && place.baseline <= cell.top() + cell.height(),
                 qPrintable(QStringLiteral("value of strip %1 at %2, the strip at %3..%4")
                                .arg(place.strip)
                                .arg(place.baseline)
                                .arg(cell.top())
                                .arg(cell.top() + cell.height())));
        QVERIFY2(place.baseline - shown >= above,
                 qPrintable(QStringLiteral("value of strip %1 runs into the one above").arg(place.strip)));
        above = place.baseline;
    }
    if (plotHeight / rows >= (textHeight + 2) * LineStripWindow::MinValueFontScale)
        QCOMPARE(layout.places.size(), visible);
    else
        QVERIFY(!layout.places.isEmpty());
}

void TstLineStripWindow::namesInsideTheirStrips_data()
{
    QTest::addColumn<int>("plotHeight");
    QTest::addColumn<int>("strips");
    QTest::addColumn<int>("f12"); // presses
    QTest::newRow("log viewer, 51 strips") << 233 << 51 << 0;
    QTest::newRow("maximised, 51 strips") << 400 << 51 << 0;
    QTest::newRow("log viewer, 17 strips") << 233 << 17 << 0;
    QTest::newRow("all fit") << 400 << 5 << 0;
    QTest::newRow("51 strips, all by hand") << 233 << 51 << 1;
    QTest::newRow("17 strips, all by hand") << 233 << 17 << 1;
    QTest::newRow("rows by hand") << 233 << 51 << 2;
    QTest::newRow("grid by hand") << 233 << 17 << 3;
    QTest::newRow("rows by hand, 17 strips") << 400 << 17 << 2;
}

// With 51 strips in the log viewer every strip was 4 pixels high, its curve not drawn, and each name
// at full size over the strips below: a block of text. No two name boxes meet and each lies inside
// its strip; a window not paged by hand pages by itself so that every strip shown is high enough to
// read and shows its name, and says how to page.
void TstLineStripWindow::namesInsideTheirStrips()
{
    QFETCH(int, plotHeight);
    QFETCH(int, strips);
    QFETCH(int, f12);
    LineStripWindow w;
    w.resize(800, plotHeight + LineStripWindow::TimeAxisHeight + LineStripWindow::ScrollBarHeight);
    w.setStartTime(m_origin);
    QList<CJobResult> results;
    for (int i = 0; i < strips; ++i)
        results << result("STAT_SINUS_" + QByteArray::number(i) + "_WERT", FormatReal, i, "V");
    w.onNewJobMainThread(job(m_origin, 0, results));
    for (int i = 0; i < f12; ++i)
        w.keyPressed(Qt::Key_F12);
    QCOMPARE(w.plotRect().height(), plotHeight);
    const int visible = w.paging().visibleCount();
    const int rows = w.paging().rowCount();
    const int columns = w.paging().mode == 2 ? w.paging().columns : 1;
    QVERIFY(visible > 0);

    const float textHeight = w.stripTextHeight();
    const float scale = w.nameScale(textHeight);
    QVERIFY(scale >= LineStripWindow::MinValueFontScale && scale <= 1.0f);
    QList<float> widths;
    for (int i = 0; i < visible; ++i)
        widths << 0.55f * textHeight * scale * float(w.lines().at(w.paging().firstLine() + i)->name().size());
    const QList<LineStripWindow::NameBox> boxes = w.nameBoxes(textHeight, scale, widths);
    QList<int> named;
    for (const LineStripWindow::NameBox &box : boxes) {
        QVERIFY(box.strip >= 0 && box.strip < visible);
        named << box.strip;
        const QRectF cell(w.cellRect(box.strip / columns, box.strip % columns, rows, columns));
        QVERIFY2(cell.contains(box.rect),
                 qPrintable(QStringLiteral("name of strip %1 at %2..%3, the strip at %4..%5")
                                .arg(box.strip)
                                .arg(box.rect.top())
                                .arg(box.rect.bottom())
                                .arg(cell.top())
                                .arg(cell.bottom())));
        QVERIFY(box.rect.width() >= widths[box.strip]);
        QVERIFY(box.rect.height() >= textHeight * scale);
        for (const LineStripWindow::NameBox &other : boxes)
            QVERIFY2(
                other.strip == box.strip || !other.rect.intersects(box.rect),
                qPrintable(QStringLiteral("names of strips %1 and %2 meet").arg(box.strip).arg(other.strip)));
    }
    const int stripHeight = w.cellRect(0, 0, rows, columns).height();
    // A strip high enough for a name of the smallest size shows its name.
    if (stripHeight >= textHeight * LineStripWindow::MinValueFontScale + 2)
        QCOMPARE(named.size(), visible);
    const bool tooLow = stripHeight < LineStripWindow::minStripHeight(textHeight);
    if (f12 == 0) {
        // Paged by the window: readable strips with their names at full size.
        QVERIFY(w.autoPaging());
        QVERIFY2(!tooLow, qPrintable(QStringLiteral("strips of %1 px").arg(stripHeight)));
        QCOMPARE(scale, 1.0f);
        QCOMPARE(w.paging().mode == 0, visible == strips);
        if (visible < strips) {
            QVERIFY2(w.statusText().startsWith(
                         QStringLiteral("Lines 1-%1 of %2 (Page 1/").arg(visible).arg(strips)),
                     qPrintable(w.statusText()));
            QVERIFY(w.statusText().contains(QStringLiteral("PgUp/PgDn")));
            QVERIFY(w.statusText().contains(QStringLiteral("F12")));
        }
    } else {
        QVERIFY(!w.autoPaging());
        if (w.paging().mode == 0)
            QCOMPARE(w.statusText().contains(QStringLiteral("F12")), tooLow);
    }
}

// The window's own pages follow its height and keep the first strip shown on the page shown; the
// keys the hint names take over, and the user's choice then holds at any height.
void TstLineStripWindow::pagesByItselfUntilPagedByHand()
{
    LineStripWindow w;
    const int extra = LineStripWindow::TimeAxisHeight + LineStripWindow::ScrollBarHeight;
    w.resize(800, 233 + extra);
    w.setStartTime(m_origin);
    QList<CJobResult> results;
    for (int i = 0; i < 51; ++i)
        results << result("STAT_SIN" + QByteArray::number(i) + "_WERT", FormatReal, i);
    w.onNewJobMainThread(job(m_origin, 0, results));
    const int min = LineStripWindow::minStripHeight(w.stripTextHeight());
    const int small = 233 / min;
    QCOMPARE(w.paging().mode, 1);
    QCOMPARE(w.paging().linesPerPage, small);
    w.keyPressed(Qt::Key_PageDown);
    w.keyPressed(Qt::Key_PageDown);
    QCOMPARE(w.paging().firstLine(), 2 * small);
    QVERIFY(w.autoPaging());

    w.resize(800, 400 + extra); // maximised
    const int large = 400 / min;
    QCOMPARE(w.paging().linesPerPage, large);
    QVERIFY(w.paging().firstLine() <= 2 * small && 2 * small < w.paging().firstLine() + large);
    w.resize(800, 51 * min + extra); // all fit
    QCOMPARE(w.paging().mode, 0);
    QCOMPARE(w.paging().visibleCount(), 51);
    QVERIFY(!w.statusText().contains(QStringLiteral("F12")));
    w.resize(800, 233 + extra);
    QCOMPARE(w.paging().linesPerPage, small);

    // Up: more strips a page, by hand.
    w.keyPressed(Qt::Key_Up);
    QVERIFY(!w.autoPaging());
    QCOMPARE(w.paging().linesPerPage, small + 1);
    QCOMPARE(w.statusText(), w.paging().statusText());
    w.resize(800, 400 + extra);
    QCOMPARE(w.paging().linesPerPage, small + 1);

    // F12 from the window's own pages: all strips, and the window stays so.
    w.setAutoPaging(true);
    QCOMPARE(w.paging().linesPerPage, large);
    w.keyPressed(Qt::Key_F12);
    QVERIFY(!w.autoPaging());
    QCOMPARE(w.paging().mode, 0);
    QCOMPARE(w.paging().visibleCount(), 51);
    w.resize(800, 233 + extra);
    QCOMPARE(w.paging().mode, 0);
    QVERIFY(w.statusText().contains(QStringLiteral("F12")));
    w.keyPressed(Qt::Key_F12); // then the usual cycle
    QCOMPARE(w.paging().mode, 1);
    QCOMPARE(w.paging().linesPerPage, 25);
}

void TstLineStripWindow::shortStripsLabelExtremes_data()
{
    QTest::addColumn<double>("lineMin");
    QTest::addColumn<double>("lineMax");
    QTest::addColumn<int>("stripHeight");
    QTest::addColumn<QString>("labels"); // "nice", "range", "none", or "any" of the first three
    QTest::newRow("sine in a tall strip") << -1.0 << 1.0 << 400 << "nice";
    QTest::newRow("sine in a short strip") << -1.0 << 1.0 << 60 << "any";
    QTest::newRow("offset range") << 13.7 << 14.2 << 70 << "any";
    QTest::newRow("eight strips at the default size") << -1.0 << 1.0 << 30 << "range";
    QTest::newRow("ten strips in the log viewer") << -1.0 << 1.0 << 25 << "range";
    QTest::newRow("sine of a log") << -0.9999 << 0.9998 << 25 << "range";
    QTest::newRow("too short for two full-size labels") << -1.0 << 1.0 << 24 << "range";
    QTest::newRow("rpm") << 800.0 << 6500.0 << 26 << "range";
    QTest::newRow("below zero") << -40.0 << -5.0 << 24 << "range";
    QTest::newRow("tiny values") << 0.0002 << 0.0009 << 25 << "range";
    QTest::newRow("room for one full-size label") << -1.0 << 1.0 << 18 << "none";
    QTest::newRow("too short for two") << -1.0 << 1.0 << 14 << "none";
    QTest::newRow("constant") << 5.0 << 5.0 << 60 << "any";
}

// A +-1 sine in a strip too short for its nice ticks showed a lone "0.00", or labels of values inside
// its range ("0.79" and "-0.77"): a strip labels its nice ticks where two or more fit, else the
// line's range (its minimum and maximum, as written in the value scale), else nothing. Labels lie
// inside the strip and apart.
void TstLineStripWindow::shortStripsLabelExtremes()
{
    QFETCH(double, lineMin);
    QFETCH(double, lineMax);
    QFETCH(int, stripHeight);
    QFETCH(QString, labels);
    const double textHeight = 16;
    const QRect cell(0, 100, 500, stripHeight);
    const QRectF axis(cell.x(), cell.y() + 2, 70, cell.height() - 4);
    // As the strip draws the line: 5 % margin above and below.
    const double h = lineMax - lineMin < 1e-6 ? 1.0 : lineMax - lineMin;
    const double lo = (lineMax + lineMin) / 2 - 0.55 * h;
    const double hi = (lineMax + lineMin) / 2 + 0.55 * h;
    NiceScaleEngine engine;
    engine.mediumTicks = 0;
    engine.minorTicks = 0;
    const QList<double> nice = engine.divideScale(lo, hi, cell.height(), 40).ticks[TickSet::Major];
    const LineStripWindow::FittedScale fitted = LineStripWindow::fittedStripScale(
        nice, lo, hi, lineMin, lineMax, axis, cell.top(), cell.bottom() + 1, textHeight);
    QVERIFY(fitted.fontScale >= LineStripWindow::MinValueFontScale && fitted.fontScale <= 1.0f);
    const double shownHeight = textHeight * double(fitted.fontScale);
    const auto pixelOf = [&](double v) { return axis.bottom() - (v - lo) / (hi - lo) * axis.height(); };
    QString shown;
    if (!fitted.rangeLabels.isEmpty()) {
        shown = QStringLiteral("range");
        // The line's ends, as the value scale writes them, maximum on top.
        QCOMPARE(fitted.rangeLabels.size(), 2);
        QCOMPARE(fitted.rangeLabels[0].value, lineMax);
        QCOMPARE(fitted.rangeLabels[1].value, lineMin);
        QCOMPARE(fitted.ticks, (QList<double>{lineMin, lineMax}));
        for (const LineStripWindow::RangeLabel &label : fitted.rangeLabels)
            QVERIFY2(label.top >= cell.top() && label.top + shownHeight <= cell.bottom() + 1,
                     qPrintable(QStringLiteral("label of %1 outside the strip").arg(label.value)));
        QVERIFY(fitted.rangeLabels[0].top + shownHeight < fitted.rangeLabels[1].top);
        // Each at its tick where there is room.
        for (const LineStripWindow::RangeLabel &label : fitted.rangeLabels)
            QVERIFY(std::abs(label.top + shownHeight / 2 - pixelOf(label.value)) <= shownHeight);
    } else if (!fitted.ticks.isEmpty()) {
        shown = QStringLiteral("nice");
        QCOMPARE(fitted.fontScale, 1.0f);
        if (lineMax > lineMin)
            QVERIFY2(fitted.ticks.size() >= 2, "a lone label says nothing of the range");
        else
            QCOMPARE(fitted.ticks, (QList<double>{lineMin}));
        // Drawn at their ticks by the axis: baseline 4 px below, 0.8 of the text above it.
        double lastPixel = 1e9;
        for (const double v : fitted.ticks) {
            const double p = pixelOf(v);
            QVERIFY2(p + 4 - 0.8 * shownHeight >= cell.top() &&
                         p + 4 + 0.2 * shownHeight <= cell.bottom() + 1,
                     qPrintable(QStringLiteral("label of %1 outside the strip").arg(v)));
            QVERIFY2(lastPixel - p >= shownHeight,
                     qPrintable(QStringLiteral("label of %1 too close").arg(v)));
            lastPixel = p;
        }
    } else {
        shown = QStringLiteral("none");
        // Only where two labels of the smallest size do not fit.
        QVERIFY(2 * textHeight * double(LineStripWindow::MinValueFontScale) + 3 > stripHeight);
    }
    if (labels != QLatin1String("any"))
        QCOMPARE(shown, labels);
}

QTEST_MAIN(TstLineStripWindow)
#include "tst_linestripwindow.moc"
