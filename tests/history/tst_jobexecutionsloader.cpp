/*
 * Checks JobExecutionsLoader against recorder database files. A job's executions are read from
 * their vals texts, turned into results by the job's definitions, and sent in chunks of 5000
 * through signals, and the loader waits for resume before sending the next. Consumer, from the
 * fixtures, records every signal and resumes after each one by default; tests that turn that off
 * set the pace by hand to check waiting, aborting and destruction. initTestCase writes one shared
 * file with two large jobs, while the other tests write their own files and damage them through
 * SQL or raw bytes. jobCopies reads the same tables independently, and the compact chunks must
 * match it result for result.
 */
#include "dayfixtures.h"
#include "formats/dayformat.h"
#include "history/jobexecutionsloader.h"
#include "history/replayvalues.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace DayFixtures;

namespace {

// Reads the whole file and returns its SHA-256 hash, or an empty array when the file cannot be
// opened; used to confirm that reading left the bytes unchanged.
QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A double as the recorder stores it: printf "%.15g".
double stored(double v)
{
    // to_chars in general format with precision 15 gives the digits of "%.15g", and parsing them
    // back gives what a reader of that text gets: 0.1 stays 0.1, while -123456.789012345678
    // becomes -123456.789012346.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    double back = 0;
    std::from_chars(buf, res.ptr, back);
    return back;
}

// A result of the given format whose unit is "u_" plus its name, so name and unit each carry a
// distinct text to check.
CJobResult result(const QByteArray &name, int format)
{
    CJobResult r;
    r.name = name;
    r.unit = "u_" + name;
    r.format = format;
    return r;
}

// The executions of a job as whole job copies, read the way the loader made them before it had
// compact chunks: every `vals` array parsed, one real result per definition with its "%.6E" text,
// texts as text results.
QList<CJob> jobCopies(const QString &file, qint64 jobId)
{
    SqliteReader db(file);
    const QList<QVariantList> head = db.rows(
        QStringLiteral("SELECT prgName, name, displayname, virtualName FROM jobs WHERE id = %1").arg(jobId));
    const QList<QVariantList> defs =
        db.rows(QStringLiteral("SELECT idx, name, unit FROM result_definitions WHERE jobId = %1 ORDER BY idx")
                    .arg(jobId));
    const QList<QVariantList> rows = db.rows(
        QStringLiteral("SELECT ts, vals FROM job_executions WHERE jobId = %1 ORDER BY id").arg(jobId));
    if (head.isEmpty())
        return {};
    CJob base;
    base.ecu = head[0][0].toString().toUtf8();
    base.jobName = head[0][1].toString().toUtf8();
    base.title = head[0][2].toString().toUtf8();
    base.virtualName = head[0][3].toString().toUtf8();
    QList<CJobResult> templates;
    for (const QVariantList &d : defs) {
        // Definitions are placed by idx, and the list grows with empty results, so a gap in idx
        // leaves a nameless result at that position.
        while (templates.size() <= d[0].toInt())
            templates.append(CJobResult());
        CJobResult &r = templates[d[0].toInt()];
        r.name = d[1].toString().toUtf8();
        r.unit = d[2].toString().toUtf8();
    }
    // Every template starts as a real; a text value switches its copy to text below.
    for (CJobResult &r : templates) {
        r.format = FormatReal;
        r.type = CJobResult::typeForFormat(FormatReal);
    }
    QList<CJob> jobs;
    std::vector<DayFormat::RecordedValue> values;
    for (const QVariantList &row : rows) {
        const QByteArray vals = row[1].toString().toUtf8();
        // Rows whose vals cannot be parsed are skipped and give no copy at all.
        if (!DayFormat::parseRecordedValues(std::string_view(vals.constData(), size_t(vals.size())), &values))
            continue;
        CJob job = base;
        job.lastExecMs = row[0].toLongLong();
        // Results stop at the shorter of definitions and values: a row of 7 values against 5
        // definitions keeps 5, and "[3]" keeps 1.
        for (qsizetype i = 0; i < std::min<qsizetype>(templates.size(), qsizetype(values.size())); ++i) {
            CJobResult r = templates.at(i);
            const DayFormat::RecordedValue &v = values[size_t(i)];
            if (v.kind == DayFormat::RecordedValue::Text) {
                r.format = FormatText;
                r.type = CJobResult::typeForFormat(FormatText);
                r.valueText = v.text;
            } else {
                r.realValue = v.number;
                // A number's shown text comes from the fixtures' exponentText, and the chunks must
                // give exactly the same text.
                r.valueText = exponentText(v.number);
            }
            job.results.append(r);
        }
        jobs.append(job);
    }
    return jobs;
}

bool sameBits(double a, double b)
{
    // Equal bit patterns, or both NaN: unlike ==, this tells -0 from 0 and counts NaN as equal to
    // NaN, so "-0" and null values are checked exactly.
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

} // namespace

// All files live in one temporary folder; one large file, written once in initTestCase, is shared
// by the chunking, waiting and deletion tests.
class TestJobExecutionsLoader : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_big; // 12000 executions of job 1, 10000 of job 2
    // Job ids in m_big, -1 until initTestCase has written them.
    qint64 m_bigJob = -1;
    qint64 m_tenThousand = -1;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_big = path(QStringLiteral("2025_01_30.db"));
        // Both jobs start at the same time in the same file; chunking expects each execution's
        // time to be the start plus its index.
        m_bigJob = writeJob(m_big, realJob("DME", "RPM", {"RPM", "LOAD"}), 1738245909000, 12000);
        m_tenThousand = writeJob(m_big, realJob("DME", "TEMP", {"T"}), 1738245909000, 10000);
        QVERIFY(m_bigJob > 0 && m_tenThousand > 0);
    }

    // Every format the recorder writes comes back: numbers as the double of their stored
    // text, texts identical, non-finite reals as NaN, names and units from the definitions.
    void roundTrip()
    {
        const QString file = path(QStringLiteral("formats.db"));
        CJob job("DME", "MIXED");
        job.title = "Mixed";
        job.virtualName = "VIRT";
        QList<CJobResult> rs;
        // Each integer format is set at a limit of its range, where conversion to double must
        // still be exact: -128, 255, -32768, 65535, both ends of qint32 and the quint32 maximum.
        CJobResult r = result("C", FormatChar);
        r.charValue = -128;
        rs << r;
        r = result("B", FormatByte);
        r.byteValue = 255;
        rs << r;
        r = result("I", FormatInteger);
        r.intValue = -32768;
        rs << r;
        r = result("W", FormatWord);
        r.wordValue = 65535;
        rs << r;
        r = result("LMIN", FormatLong);
        r.longValue = std::numeric_limits<qint32>::min();
        rs << r;
        r = result("LMAX", FormatLong);
        r.longValue = std::numeric_limits<qint32>::max();
        rs << r;
        r = result("D", FormatDword);
        r.dwordValue = std::numeric_limits<quint32>::max();
        rs << r;
        r = result("TEXT", FormatText);
        // A text with quote, backslash, newline, tab and characters outside Latin-1, which the
        // stored values must escape and restore.
        r.valueText = QStringLiteral("say \"hi\" \\ back\nline Ö\t€ 𝄞");
        rs << r;
        r = result("BIN", FormatBinary);
        // A binary value comes back as a text result with its text unchanged.
        r.valueText = QStringLiteral("0A 0B FF");
        rs << r;
        // Reals: NaN and both infinities, which must come back as NaN, plus values at the small
        // and large ends of the double range and values with more than 15 significant digits.
        const double reals[] = {std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                1e-300,
                                0.1,
                                -123456.789012345678,
                                4.9406564584124654e-324,
                                1.7976931348623157e308};
        for (int i = 0; i < int(std::size(reals)); ++i) {
            r = result("R" + QByteArray::number(i), FormatReal);
            r.realValue = reals[i];
            rs << r;
        }
        job.results = rs;

        JobDatabase db(QStringLiteral("roundtrip-writer"));
        QVERIFY(db.open(file, JobDatabase::Role::Writer));
        // insertJob's second argument becomes the base job's lastExecMs, which the loader reports
        // as 1000.
        const qint64 id = db.insertJob(job, 1000);
        QVERIFY(id > 0);
        QVERIFY(db.insertDefinitions(id, job));
        // The second time is negative and smaller than the first; times must come back exactly as
        // written, in write order.
        const qint64 ts[] = {1738245909123, -5, 1738245909125};
        QVariantList ids, nums, times, vals;
        for (int i = 0; i < 3; ++i) {
            ids << id;
            nums << i;
            times << ts[i];
            // Every execution stores the same values, encoded again for each row from the job.
            vals << QString::fromUtf8(JobDatabase::encodeValues(job));
        }
        QVERIFY(db.insertExecutions(ids, nums, times, vals));
        db.close();

        JobExecutionsLoader loader;
        Consumer c(&loader);
        // Loads one job by id; Consumer collects the signals and resumes the loader after each
        // one.
        loader.requestQuery(int(id), file);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.errors, QStringList());
        QCOMPARE(c.problems, QStringList());
        QCOMPARE(c.baseJob.ecu, QByteArray("DME"));
        QCOMPARE(c.baseJob.jobName, QByteArray("MIXED"));
        QCOMPARE(c.baseJob.title, QByteArray("Mixed"));
        QCOMPARE(c.baseJob.virtualName, QByteArray("VIRT"));
        QCOMPARE(c.baseJob.lastExecMs, qint64(1000));
        QCOMPARE(c.jobs.size(), 3);
        for (int e = 0; e < 3; ++e) {
            const CJob &got = c.jobs.at(e);
            QCOMPARE(got.lastExecMs, ts[e]);
            QCOMPARE(got.results.size(), rs.size());
            for (qsizetype i = 0; i < rs.size(); ++i) {
                const CJobResult &want = rs.at(i);
                const CJobResult &have = got.results.at(i);
                QCOMPARE(have.name, want.name);
                QCOMPARE(have.unit, want.unit);
                // Text and binary formats both arrive as text results.
                if (want.format == FormatText || want.format == FormatBinary) {
                    QCOMPARE(have.format, int(FormatText));
                    QCOMPARE(have.valueText, want.valueText);
                    continue;
                }
                QCOMPARE(have.format, int(FormatReal));
                const double expected = want.format == FormatReal ? stored(want.realValue) : want.toDouble();
                // Non-finite values are checked before the equality, because NaN never compares
                // equal.
                if (!std::isfinite(want.toDouble())) {
                    QVERIFY2(std::isnan(have.realValue), want.name.constData());
                    continue;
                }
                QCOMPARE(have.realValue, expected);
                // The shown text is the expected value in "%.6E", e.g. 0.1 gives "1.000000E-01".
                QCOMPARE(have.valueText, QString::asprintf("%.6E", expected));
            }
        }
    }

    // Chunks of 5000 with the remainder last: 12000 gives 5000, 5000 and 2000, and 10000 gives two
    // full chunks and no empty third one.
    void chunking_data()
    {
        QTest::addColumn<bool>("tenThousand");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("12000") << false << QList<int>{5000, 5000, 2000};
        QTest::newRow("10000") << true << QList<int>{5000, 5000};
    }
    void chunking()
    {
        QFETCH(bool, tenThousand);
        QFETCH(QList<int>, sizes);
        JobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(int(tenThousand ? m_tenThousand : m_bigJob), m_big);
        QVERIFY(c.waitForEnd());
        const int total = tenThousand ? 10000 : 12000;
        QCOMPARE(c.totalRows, total);
        QCOMPARE(c.sizes, sizes);
        QCOMPARE(c.indexes, (tenThousand ? QList<int>{0, 1} : QList<int>{0, 1, 2}));
        // Every chunk reports the total number of chunks, e.g. 3 for each chunk of the 12000
        // query.
        QCOMPARE(c.totals, QList<int>(sizes.size(), int(sizes.size())));
        // queryFinished reports the number of executions delivered.
        QCOMPARE(c.finished, QList<int>{total});
        // The times run start + 0, + 1 and so on, so any lost, repeated or reordered execution
        // fails here.
        for (int i = 0; i < c.jobs.size(); ++i)
            QCOMPARE(c.jobs.at(i).lastExecMs, 1738245909000 + i);
    }

    // Rows skipped in several chunks' worth of rows (read in parallel pieces) still give full
    // chunks, in the order written, and the skipped numbers in that order.
    void chunksStayFullPastSkippedRows()
    {
        const QString file = path(QStringLiteral("skips.db"));
        const qint64 id = writeJob(file, realJob("DME", "RPM", {"RPM", "LOAD"}), 0, 12000);
        QVERIFY(id > 0);
        // Damage at the first rows, on both sides of the first chunk boundary (jobNum 4999 and
        // 5000) and at the last row, each replaced with an unterminated array.
        const QList<int> damaged{3, 4999, 5000, 7777, 11999};
        QStringList changes;
        for (const int n : damaged)
            changes.append(QStringLiteral("UPDATE job_executions SET vals = '[1,' WHERE jobNum = %1").arg(n));
        QVERIFY(sql(file, changes));
        JobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(int(id), file);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.totalRows, 12000);
        // The 11995 sound rows fill whole chunks before the short last one: 12000 - 5 = 11995 =
        // 5000 + 5000 + 1995.
        QCOMPARE(c.sizes, (QList<int>{5000, 5000, 1995}));
        QCOMPARE(c.indexes, (QList<int>{0, 1, 2}));
        QCOMPARE(c.finished, QList<int>{11995});
        // One message names every skipped jobNum in ascending order.
        QCOMPARE(c.problems, QStringList{QStringLiteral("5 executions skipped: unreadable values or time "
                                                        "(jobNum 3, 4999, 5000, 7777, 11999)")});
        QList<qint64> want;
        for (int i = 0; i < 12000; ++i) {
            if (!damaged.contains(i))
                want.append(i);
        }
        QList<qint64> times;
        for (const CJob &job : std::as_const(c.jobs))
            times.append(job.lastExecMs);
        QCOMPARE(times, want);
        // Index 4997 is jobNum 4998, since only jobNum 3 was dropped before it, and its second
        // result must hold 4998.1.
        QCOMPARE(c.jobs.at(4997).results.at(1).realValue, 4998.1);
    }

    // Nothing arrives before the previous signal was answered; an abort in a wait ends the query.
    void waitsForResume()
    {
        JobExecutionsLoader loader;
        Consumer c(&loader);
        c.autoResume = false;
        loader.requestQuery(int(m_bigJob), m_big);
        // Nothing more may arrive in the 150 ms after queryStarted while no resume is given.
        QTRY_COMPARE(c.started, 1);
        QTest::qWait(150);
        QCOMPARE(c.sizes.size(), 0);
        // One resume lets exactly one chunk through; another 150 ms brings no second chunk.
        loader.resume();
        QTRY_COMPARE(c.sizes.size(), 1);
        QTest::qWait(150);
        QCOMPARE(c.sizes.size(), 1);
        // An abort during the wait ends the query, and queryFinished reports the 5000 executions
        // delivered.
        loader.abort();
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.finished, QList<int>{5000});
        QCOMPARE(c.sizes.size(), 1);
    }

    void abortAfterStarted()
    {
        JobExecutionsLoader loader;
        Consumer c(&loader);
        c.autoResume = false;
        loader.requestQuery(int(m_bigJob), m_big);
        QTRY_COMPARE(c.started, 1);
        loader.abort();
        QVERIFY(c.waitForEnd());
        // Aborted before any chunk: finished reports 0 and no chunk arrives.
        QCOMPARE(c.finished, QList<int>{0});
        QCOMPARE(c.sizes.size(), 0);
    }

    // The destructor joins the thread whether it waits for a resume or holds an undelivered chunk.
    void deleteMidQuery_data()
    {
        QTest::addColumn<int>("chunksBeforeDelete");
        QTest::newRow("waiting after started") << 0;
        QTest::newRow("chunk queued") << 1;
    }
    void deleteMidQuery()
    {
        QFETCH(int, chunksBeforeDelete);
        // The test fails if destroying the loader gives the warning that its thread did not quit.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("did not quit")));
        // Allocated on the heap so it can be deleted in the middle of the query while Consumer
        // still watches it.
        auto *loader = new JobExecutionsLoader;
        Consumer c(loader);
        c.autoResume = false;
        loader->requestQuery(int(m_bigJob), m_big);
        QTRY_COMPARE(c.started, 1);
        if (chunksBeforeDelete > 0) {
            // One resume makes the loader post a chunk, whose delivery is still waiting in the
            // event queue when the loader is deleted.
            loader->resume();
            QTest::qWait(100); // the chunk is posted; its delivery is still queued
        }
        delete loader;
        QTest::qWait(20);
        // A chunk queued before the delete may or may not reach the consumer, but never more
        // chunks than were resumed.
        QVERIFY(c.sizes.size() <= chunksBeforeDelete);
    }

    // A request during a running query runs after it, each with its own file's definitions.
    void queuedRequests()
    {
        const QString other = path(QStringLiteral("other.db"));
        // Two files with different jobs and result counts: 30 executions with three results, and
        // 20 executions with one.
        const qint64 otherJob = writeJob(other, realJob("EGS", "GEAR", {"GEAR", "SPEED", "TEMP"}), 5000, 30);
        const QString first = path(QStringLiteral("first.db"));
        const qint64 firstJob = writeJob(first, realJob("DME", "RPM", {"RPM"}), 7000, 20);
        QVERIFY(otherJob > 0 && firstJob > 0);
        JobExecutionsLoader loader;
        Consumer c(&loader);
        constexpr int requests = 100;
        // Odd requests read other and even ones read first, all sent at once while the first query
        // is still running.
        for (int i = 0; i < requests; ++i) {
            if (i % 2)
                loader.requestQuery(int(otherJob), other);
            else
                loader.requestQuery(int(firstJob), first);
        }
        QVERIFY(c.waitForEnd(requests));
        QCOMPARE(c.errors, QStringList());
        QCOMPARE(c.finished.size(), requests);
        // 50 queries of 20 plus 50 of 30 give 1000 + 1500 = 2500 executions.
        QCOMPARE(c.jobs.size(), requests / 2 * 50);
        // at steps to the first execution of each query; its result count and first name show that
        // each query used its own file's definitions.
        int at = 0;
        for (int i = 0; i < requests; ++i) {
            const int n = i % 2 ? 30 : 20;
            QCOMPARE(c.finished.at(i), n);
            QCOMPARE(c.jobs.at(at).results.size(), i % 2 ? 3 : 1);
            QCOMPARE(c.jobs.at(at).results.at(0).name, QByteArray(i % 2 ? "GEAR" : "RPM"));
            at += n;
        }
    }

    // The chunks give the same jobs, values and shown texts as whole job copies of the same rows:
    // numbers in every notation the recorder or a hand-made file has, null, booleans, escaped
    // texts, rows shorter and longer than the definitions, unreadable rows, three chunks.
    void chunksEqualJobCopies()
    {
        const QString file = path(QStringLiteral("copies.db"));
        CJob job = realJob("DME", "MIXED", {"STAT_A_WERT", "B", "C_EINH", "D", "E"});
        job.virtualName = "VIRT";
        const qint64 id = writeJob(file, job, 1738245909000, 0);
        QVERIFY(id > 0);
        // Hand-made rows: integers, decimals, exponents, a long integer, null, booleans, an
        // escaped string, rows shorter and longer than the five definitions, texts, values at the
        // edges of double precision and uneven spacing, then an unterminated array and an object
        // that must be skipped, and an empty array.
        QStringList vals = {
            QStringLiteral("[1, 2.5, -0.1, 1e-5, 123456789012345678]"),
            QStringLiteral("[null, true, false, \"t \\u00e9 \\\"q\\\"\", 1.7976931348623157e308]"),
            QStringLiteral("[3]"),
            QStringLiteral("[1, 2, 3, 4, 5, 6, \"past\"]"),
            QStringLiteral("[\"a\", \"b\", \"\", \"d\", \"e\"]"),
            QStringLiteral("[0.30000000000000004, -0, 5e-324, 1E+22, 9007199254740993]"),
            QStringLiteral("[ 1.5e300 , -2.5E-300,1e23,0.000001234567,  -99999999999999999999 ]"),
            QStringLiteral("[1,"),
            QStringLiteral("{\"a\": 1}"),
            QStringLiteral("[]"),
        };
        QRandomGenerator random(57);
        for (int i = 0; i < 12000; ++i) {
            QStringList items;
            for (int r = 0; r < 5; ++r) {
                // (generate64 >> 11) is a 53-bit integer, subtracting 2^52 centres it on zero, and
                // the power of ten runs from 1e-30 to 1e9, so the values span both signs and many
                // magnitudes.
                const double v = (double(random.generate64() >> 11) - double(1ull << 52)) *
                                 std::pow(10.0, int(random.bounded(40)) - 30);
                char buf[64];
                // Two rows in three use 15 significant digits, as the recorder does; the third
                // uses the shortest text that reads back exactly.
                const auto res = i % 3
                                     ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15)
                                     : std::to_chars(buf, buf + sizeof buf, v);
                // Where i % 997 equals a position below 5, that position holds the text "x<i>"
                // instead of a number, e.g. position 1 in rows 1 and 998.
                items.append(i % 997 == r ? QStringLiteral("\"x%1\"").arg(i)
                                          : QString::fromLatin1(buf, res.ptr - buf));
            }
            vals.append(QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']'));
        }
        // All inserts run in one transaction, with times 7 ms apart starting 3 ms before the job's
        // start time.
        QStringList inserts{QStringLiteral("BEGIN")};
        for (int i = 0; i < vals.size(); ++i)
            inserts.append(
                QStringLiteral(
                    "INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES (%1, %2, %3, '%4')")
                    .arg(id)
                    .arg(i)
                    .arg(1738245909000 + i * 7 - 3)
                    .arg(vals.at(i)));
        inserts.append(QStringLiteral("COMMIT"));
        QVERIFY(sql(file, inserts));
        const QList<CJob> copies = jobCopies(file, id);
        // Two of the 12010 rows cannot be parsed, which leaves 12008 copies.
        QCOMPARE(copies.size(), vals.size() - 2);

        JobExecutionsLoader loader;
        // Each chunk is taken into a unique_ptr, so the test owns and frees it, and the loader is
        // resumed at once.
        std::vector<std::unique_ptr<ReplayChunk>> chunks;
        bool done = false;
        connect(&loader, &ExecutionsLoader::queryStarted, &loader, [&] { loader.resume(); });
        connect(&loader, &ExecutionsLoader::chunkReady, &loader, [&](ReplayChunk *chunk) {
            chunks.emplace_back(chunk);
            loader.resume();
        });
        connect(&loader, &ExecutionsLoader::queryFinished, &loader, [&] { done = true; });
        loader.requestQuery(int(id), file);
        // Up to 20 s for the 12008 rows.
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        // 12008 rows give chunks of 5000, 5000 and 2008.
        QCOMPARE(chunks.size(), size_t(3));

        qsizetype at = 0;
        for (const auto &chunk : chunks) {
            // Each chunk must be compact and give the same data through job(row) as through its
            // direct accessors time, count, text, isText and number.
            QVERIFY(chunk->isCompact());
            for (qsizetype row = 0; row < chunk->size(); ++row, ++at) {
                const CJob &want = copies.at(at);
                const CJob have = chunk->job(row);
                QCOMPARE(have.ecu, want.ecu);
                QCOMPARE(have.jobName, want.jobName);
                QCOMPARE(have.title, want.title);
                QCOMPARE(have.virtualName, want.virtualName);
                QCOMPARE(have.lastExecMs, want.lastExecMs);
                QCOMPARE(chunk->time(row), want.lastExecMs);
                QCOMPARE(have.results.size(), want.results.size());
                QCOMPARE(chunk->count(row), int(want.results.size()));
                for (int i = 0; i < int(want.results.size()); ++i) {
                    const CJobResult &w = want.results.at(i);
                    const CJobResult &h = have.results.at(i);
                    const QByteArray where = QByteArray::number(at) + "/" + QByteArray::number(i);
                    QCOMPARE(h.name, w.name);
                    QCOMPARE(h.unit, w.unit);
                    QCOMPARE(h.format, w.format);
                    QCOMPARE(h.type, w.type);
                    // A bitwise comparison, so -0 and NaN are checked exactly.
                    QVERIFY2(sameBits(h.realValue, w.realValue), where.constData());
                    QCOMPARE(h.valueText, w.valueText);
                    QCOMPARE(chunk->text(row, i), w.valueText);
                    QCOMPARE(chunk->isText(row, i), w.format == FormatText);
                    if (w.format != FormatText)
                        QVERIFY2(sameBits(chunk->number(row, i), w.realValue), where.constData());
                }
            }
        }
        // Every copy was matched: the chunks hold neither more nor fewer rows.
        QCOMPARE(at, copies.size());
    }

    // jobNum starts again after a restart: executions come in the order they were written.
    void insertionOrder()
    {
        const QString file = path(QStringLiteral("restart.db"));
        const CJob job = realJob("DME", "RPM", {"RPM"});
        const qint64 id = writeJob(file, job, 100, 3, 5000);
        QVERIFY(id > 0);
        // A second run continues the row with jobNum from 0, and another job's rows come between.
        QVERIFY(writeJob(file, realJob("DME", "OTHER", {"X"}), 50, 4) > 0);
        QVERIFY(sql(file, {QStringLiteral("INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES "
                                          "(%1, 0, 200, '[7]'), (%1, 1, 201, '[8]')")
                               .arg(id)}));
        JobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(int(id), file);
        QVERIFY(c.waitForEnd());
        QList<qint64> times;
        for (const CJob &j : std::as_const(c.jobs))
            times.append(j.lastExecMs);
        // The order is by insertion, not by jobNum: jobNum 0 and 1 occur twice, and the restarted
        // run's rows at 200 and 201 come last.
        QCOMPARE(times, (QList<qint64>{100, 101, 102, 200, 201}));
    }

    // The same over more rows than one block of the id list holds, the restarted run's ids
    // ahead of the first run's in jobNum order.
    void insertionOrderManyRows()
    {
        const QString file = path(QStringLiteral("restart-many.db"));
        // 20000 rows from time 0, then 4 of another job, then a second run of 20000 with jobNum
        // starting again at 0 and times from 100000.
        const qint64 id = writeJob(file, realJob("DME", "RPM", {"RPM"}), 0, 20000, 50000);
        QVERIFY(id > 0);
        QVERIFY(writeJob(file, realJob("DME", "OTHER", {"X"}), 50, 4) > 0);
        QVERIFY(sql(file, {QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                                          "WHERE i < 19999) INSERT INTO job_executions (jobId, jobNum, ts, "
                                          "vals) SELECT %1, i, 100000 + i, '[' || i || ']' FROM n")
                               .arg(id)}));
        JobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(int(id), file);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.jobs.size(), 40000);
        // Worked: index 20005 must have time 100005, which is the second run's jobNum 5.
        for (int i = 0; i < 40000; ++i)
            QCOMPARE(c.jobs.at(i).lastExecMs, i < 20000 ? qint64(i) : qint64(100000 + i - 20000));
    }

    // Definitions by position: gaps give empty names, negative positions are ignored; results
    // stop at the shorter of definitions and values.
    void definitionPositions()
    {
        const QString file = path(QStringLiteral("positions.db"));
        // The last argument false leaves the job without definitions, as definitionsAppearLater
        // also relies on, so the ones inserted next are the only definitions.
        const qint64 id = writeJob(file, realJob("DME", "GAPS", {}), 10, 0, 0, false);
        QVERIFY(id > 0);
        // Definitions at positions 0 and 2, none at 1, and one at -1; executions with 4, 1 and 0
        // values.
        QVERIFY(sql(file, {QStringLiteral("INSERT INTO result_definitions (jobId, idx, name, unit) VALUES "
                                          "(%1, 0, 'A', 'V'), (%1, 2, 'C', 'A'), (%1, -1, 'NEG', '')")
                               .arg(id),
                           QStringLiteral("INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES "
                                          "(%1, 0, 1, '[1, 2, 3, 4]'), (%1, 1, 2, '[5]'), (%1, 2, 3, '[]')")
                               .arg(id)}));
        JobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(int(id), file);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.jobs.size(), 3);
        // A position without a definition (a name given twice in one execution by older versions)
        // is left out: no result without a name.
        const CJob &full = c.jobs.at(0);
        // Of [1, 2, 3, 4], value 2 at position 1 and value 4 at position 3 have no definition, so
        // only A = 1 and C = 3 remain.
        QCOMPARE(full.results.size(), 2);
        QCOMPARE(full.results.at(0).name, QByteArray("A"));
        QCOMPARE(full.results.at(0).realValue, 1.0);
        QCOMPARE(full.results.at(1).name, QByteArray("C"));
        QCOMPARE(full.results.at(1).unit, QByteArray("A"));
        QCOMPARE(full.results.at(1).realValue, 3.0);
        QCOMPARE(c.jobs.at(1).results.size(), 1);
        QCOMPARE(c.jobs.at(1).results.at(0).realValue, 5.0);
        // An empty array still gives an execution, with no results.
        QCOMPARE(c.jobs.at(2).results.size(), 0);
    }

    // Damaged rows are skipped and named; the sound rows around them arrive.
    void damagedRows_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("vals oops") << QStringLiteral(
            "UPDATE job_executions SET vals = 'oops' WHERE jobNum = 3");
        QTest::newRow("vals object") << QStringLiteral(
            "UPDATE job_executions SET vals = '{\"a\":1}' WHERE jobNum = 3");
        QTest::newRow("vals cut") << QStringLiteral(
            "UPDATE job_executions SET vals = '[1, 2' WHERE jobNum = 3");
        QTest::newRow("vals nested") << QStringLiteral(
            "UPDATE job_executions SET vals = '[[1], 2]' WHERE jobNum = 3");
        QTest::newRow("vals number") << QStringLiteral("UPDATE job_executions SET vals = 5 WHERE jobNum = 3");
        QTest::newRow("text ts") << QStringLiteral(
            "UPDATE job_executions SET ts = 'yesterday' WHERE jobNum = 3");
    }
    void damagedRows()
    {
        QFETCH(QString, change);
        // Each row of data uses its own file named after the data tag, with spaces turned into
        // underscores, e.g. rows_vals_oops.db.
        const QString file =
            path(QStringLiteral("rows_%1.db").arg(QTest::currentDataTag()).replace(' ', '_'));
        const qint64 id = writeJob(file, realJob("DME", "RPM", {"RPM", "LOAD"}), 0, 10);
        QVERIFY(id > 0);
        QVERIFY(sql(file, {change}));
        JobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(int(id), file);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.totalRows, 10);
        // 10 rows written, 9 delivered.
        QCOMPARE(c.finished, QList<int>{9});
        QCOMPARE(c.problems,
                 QStringList{QStringLiteral("1 execution skipped: unreadable values or time (jobNum 3)")});
        // Index 3 is jobNum 4 with time 4, so the rows after the damaged one all arrive.
        QCOMPARE(c.jobs.at(3).lastExecMs, qint64(4));
    }

    // A NULL vals (a file not made by the recorder's schema) counts as damaged too.
    void nullValues()
    {
        const QString file = path(QStringLiteral("nulls.db"));
        // A schema made by hand in which vals may be NULL.
        QVERIFY(sql(file,
                    {QStringLiteral("CREATE TABLE jobs (id INTEGER PRIMARY KEY, prgName TEXT, name TEXT, "
                                    "displayname TEXT, startTime INTEGER, endTime INTEGER, runningTime "
                                    "INTEGER, virtualName TEXT)"),
                     QStringLiteral("CREATE TABLE result_definitions (jobId INTEGER, idx INTEGER, name TEXT, "
                                    "unit TEXT)"),
                     QStringLiteral("CREATE TABLE job_executions (id INTEGER PRIMARY KEY, jobId INTEGER, "
                                    "jobNum INTEGER, ts INTEGER, vals TEXT)"),
                     QStringLiteral("INSERT INTO jobs VALUES (1, 'DME', 'RPM', 'RPM', 5, 9, 4, NULL)"),
                     QStringLiteral("INSERT INTO result_definitions VALUES (1, 0, 'RPM', 'rpm')"),
                     QStringLiteral("INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES (1, 0, 6, "
                                    "'[1]'), (1, 1, 7, NULL), (1, 2, 8, '[null]'), (1, 3, 9, NULL)")}));
        JobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(1, file);
        QVERIFY(c.waitForEnd());
        // Rows 1 and 3 are NULL and skipped, so 2 of the 4 rows are delivered.
        QCOMPARE(c.finished, QList<int>{2});
        QCOMPARE(c.problems, QStringList{QStringLiteral(
                                 "2 executions skipped: unreadable values or time (jobNum 1, 3)")});
        // The JSON null in the third row reads as NaN, while a NULL column counts as damaged.
        QVERIFY(std::isnan(c.jobs.at(1).results.at(0).realValue));
    }

    // Files that are damaged as a whole: one clear message naming the file, never a hang.
    void damagedFiles_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("no database") << QStringLiteral("text");
        QTest::newRow("cut in half") << QStringLiteral("cut");
        QTest::newRow("garbage page") << QStringLiteral("garbage");
        QTest::newRow("empty file") << QStringLiteral("empty");
    }
    void damagedFiles()
    {
        QFETCH(QString, damage);
        const QString file = path(QStringLiteral("damaged_%1.db").arg(damage));
        // Files without any job table keep id 1.
        qint64 id = 1;
        // text writes 5000 bytes of 'x'; empty leaves a created file of zero bytes.
        if (damage == QLatin1String("text") || damage == QLatin1String("empty")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (damage == QLatin1String("text"))
                f.write(QByteArray(5000, 'x'));
        } else if (damage != QLatin1String("missing")) {
            // 20000 rows make the file span many pages, so the damage lands inside the data.
            id = writeJob(file, realJob("DME", "RPM", {"RPM", "LOAD", "TEMP"}), 0, 20000);
            QVERIFY(id > 0);
            // The write-ahead log must be absent or empty, so all the data sits in the main file
            // that the damage below touches.
            QVERIFY(!QFile::exists(file + QStringLiteral("-wal")) || QFileInfo(file + "-wal").size() == 0);
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const qint64 size = f.size();
            if (damage == QLatin1String("cut")) {
                QVERIFY(f.resize(size / 2));
            } else {
                // Worked: for a file of 1,000,000 bytes, 1000000 / 4096 = 244, halved to 122, so
                // the page at offset 499712 is overwritten; integer division keeps the offset on a
                // page boundary.
                QVERIFY(f.seek((size / 4096 / 2) * 4096));
                QByteArray garbage(4096, '\0');
                // A fixed byte pattern, the same on every run, fills the page.
                for (int i = 0; i < garbage.size(); ++i)
                    garbage[i] = char((i * 7919 + 13) & 0xFF);
                f.write(garbage);
            }
        }
        JobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(int(id), file);
        QVERIFY(c.waitForEnd());
        // Two outcomes are accepted. Either opening fails, giving one error that names the file
        // and no finish, or the query starts and ends early with fewer than 20000 rows, all of
        // them counted, and a last problem that names the file.
        if (c.started == 0) {
            QCOMPARE(c.errors.size(), 1);
            QVERIFY2(c.errors.first().contains(file), qPrintable(c.errors.first()));
            QCOMPARE(c.finished.size(), 0);
        } else {
            QCOMPARE(c.errors.size(), 0);
            QCOMPARE(c.finished.size(), 1);
            QVERIFY(c.finished.first() < 20000);
            QCOMPARE(c.finished.first(), int(c.jobs.size()));
            QVERIFY(!c.problems.isEmpty());
            QVERIFY2(c.problems.last().contains(file), qPrintable(c.problems.join('|')));
        }
    }

    // A job whose definitions are not there yet is read again once they are written.
    void definitionsAppearLater()
    {
        const QString file = path(QStringLiteral("later.db"));
        const CJob job = realJob("DME", "RPM", {"RPM"});
        const qint64 id = writeJob(file, job, 0, 5, 0, false);
        QVERIFY(id > 0);
        JobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(int(id), file);
        QVERIFY(c.waitForEnd());
        // With no definitions yet, the first query ends with an error.
        QCOMPARE(c.errors, QStringList{QStringLiteral("No definitions for jobId %1").arg(id)});
        QVERIFY(sql(file, {QStringLiteral("INSERT INTO result_definitions (jobId, idx, name, unit) VALUES "
                                          "(%1, 0, 'RPM', 'rpm')")
                               .arg(id)}));
        // Once the definition is there, the same loader reads the job again instead of repeating
        // the earlier failure.
        loader.requestQuery(int(id), file);
        QVERIFY(c.waitForEnd(2));
        QCOMPARE(c.finished, QList<int>{5});
        // An unknown id gives its own error, naming the id as not found.
        loader.requestQuery(int(id) + 100, file);
        QVERIFY(c.waitForEnd(3));
        QCOMPARE(c.errors.last(), QStringLiteral("jobId %1 not found").arg(id + 100));
    }

    // A reader leaves the file as it is (SQLite may add the empty WAL index files it reads with).
    void readerChangesNothing()
    {
        const QString file = path(QStringLiteral("untouched.db"));
        const qint64 id = writeJob(file, realJob("DME", "RPM", {"RPM"}), 0, 100);
        QVERIFY(id > 0);
        // The files whose names start with the database name, listed before the read.
        const QStringList before = QDir(m_dir.path()).entryList({QStringLiteral("untouched*")}, QDir::Files);
        const QByteArray hash = fileHash(file);
        JobExecutionsLoader loader;
        Consumer c(&loader);
        loader.requestQuery(int(id), file);
        QVERIFY(c.waitForEnd());
        QCOMPARE(c.finished, QList<int>{100});
        // The database bytes are unchanged.
        QCOMPARE(fileHash(file), hash);
        // Any new file may only be the shared-memory index or an empty file.
        for (const QString &name :
             QDir(m_dir.path()).entryList({QStringLiteral("untouched*")}, QDir::Files)) {
            if (!before.contains(name))
                QVERIFY2(name.endsWith(QLatin1String("-shm")) || QFileInfo(path(name)).size() == 0,
                         qPrintable(name));
        }
        // The journal mode is still WAL after the read.
        SqliteReader check(file);
        QCOMPARE(check.rows(QStringLiteral("PRAGMA journal_mode")).value(0).value(0).toString(),
                 QStringLiteral("wal"));
    }

    // A writer's lock is waited for, but deleting the loader ends the wait at once.
    void lockedFileAbortable()
    {
        const QString file = path(QStringLiteral("locked.db"));
        // The file is in rollback-journal mode, where an exclusive transaction also blocks
        // readers, so the loader has to wait.
        QVERIFY(sql(file, {QStringLiteral("PRAGMA journal_mode = DELETE"),
                           QStringLiteral("CREATE TABLE jobs (id INTEGER)")}));
        SqliteReader writer(file);
        // A separate connection holds the exclusive lock until the rollback at the end.
        writer.rows(QStringLiteral("BEGIN EXCLUSIVE"));
        QCOMPARE(writer.error(), QString());
        QTest::failOnWarning(QRegularExpression(QStringLiteral("did not quit")));
        QElapsedTimer timer;
        {
            JobExecutionsLoader loader;
            Consumer c(&loader);
            loader.requestQuery(1, file);
            QTest::qWait(300);
            // After 300 ms the loader has sent nothing: no start, no error.
            QCOMPARE(c.events, QStringList());
            // Timing starts just before the block ends and destroys the loader and the consumer.
            timer.start();
        }
        // Destroying the loader must end its wait within 4 seconds.
        QVERIFY2(timer.elapsed() < 4000, "the busy wait did not end on abort");
        writer.rows(QStringLiteral("ROLLBACK"));
    }
};

// Runs the tests with a non-GUI application object, whose event loop the loader's signals and the
// waits need.
QTEST_GUILESS_MAIN(TestJobExecutionsLoader)
#include "tst_jobexecutionsloader.moc"
