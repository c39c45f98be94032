/*
 * Loads every recorded execution of one job from a day database and hands them over as
 * ReplayChunks in the order the rows were written. executeQuery reads the job row, then the result
 * definitions (kept in a process-wide cache keyed by the file's state), then all row ids of the
 * job, which it sorts before announcing the total. A shared ReplayLayout maps each definition
 * position to a result column, and the ids are cut into pieces of one chunk each. The pieces are
 * read on the worker's own connection, or by up to three helper threads with connections of their
 * own, and are taken back strictly in piece order. Short pieces are re-cut into full chunks, and
 * skipped rows and broken reads are reported through problem before finished.
 */
#include "history/jobexecutionsloader.h"
#include "base/klog.h"
#include "formats/dayformat.h"
#include "history/historydatabase.h"
#include "history/replaychunk.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <thread>
#include <vector>

namespace {

// Caps a definition's position, because fetchDefinitions pads the list up to that position: a list
// never grows past 65536 entries, however large a stored number is.
constexpr int maxDefinitionIndex = 65535;
// At most this many jobNums are kept for the skipped message, per piece and in total; the skipped
// count itself goes on past it.
constexpr int listedSkips = 10;

// A file as it was when its definitions were read: today's file grows while it is replayed.
struct DefinitionsKey
{
    QString path;
    int jobId = 0;
    qint64 size = 0;
    qint64 modified = 0;
    // The -wal file's size and time are part of the key because writes can land there while the
    // main file's size and time stay put; -1 stands for no -wal file.
    qint64 walSize = 0;
    qint64 walModified = 0;

    // Every field must match, so any change to either file gives a new key; the old entry is no
    // longer hit, and the shown code only ever inserts.
    bool operator==(const DefinitionsKey &o) const
    {
        return path == o.path && jobId == o.jobId && size == o.size && modified == o.modified &&
               walSize == o.walSize && walModified == o.walModified;
    }
};

// Hashes the same six fields that operator== compares, so equal keys always hash alike.
size_t qHash(const DefinitionsKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.path, k.jobId, k.size, k.modified, k.walSize, k.walModified);
}

// Stats both files at the moment of the call; the key is taken before the definitions are read
// from that state.
DefinitionsKey definitionsKey(const QString &path, int jobId)
{
    const QFileInfo file(path);
    const QFileInfo wal(path + QStringLiteral("-wal"));
    return {path,
            jobId,
            file.size(),
            file.lastModified().toMSecsSinceEpoch(),
            wal.exists() ? wal.size() : -1,
            wal.exists() ? wal.lastModified().toMSecsSinceEpoch() : -1};
}

// Only definitions that were read whole are kept; a failed or empty read is tried again.
QMutex definitionsMutex;
// A function-local static, built on first use; callers hold definitionsMutex around every access
// to it.
QHash<DefinitionsKey, JobExecutionsWorker::Definitions> &definitionsCache()
{
    static QHash<DefinitionsKey, JobExecutionsWorker::Definitions> cache;
    return cache;
}

enum class Fetch
{
    Ok,
    Failed,
};

// Each row gives a position (column 0), a name and a unit. A null or out-of-range position is
// logged and dropped. Holes are padded with empty pairs, which the caller treats as positions
// without a definition, and a repeated position keeps its last row. For example, positions 0 and 3
// give four entries, with 1 and 2 empty. Any end other than SQLITE_DONE returns Failed, and the
// caller then discards the partial list.
Fetch fetchDefinitions(HistoryDatabase &db, int jobId, JobExecutionsWorker::Definitions *defs)
{
    HistoryDatabase::Statement q;
    if (!q.prepare(db, DayFormat::Sql::definitions))
        return Fetch::Failed;
    q.bind(1, jobId);
    defs->reserve(15);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        const qint64 idx = q.integer(0);
        if (q.isNull(0) || idx < 0 || idx > maxDefinitionIndex) {
            KLOG_WARN("jobhistory",
                      "result definition %s of jobId %d ignored: its position %lld is out of range",
                      qUtf8Printable(q.string(1)), jobId, idx);
            continue;
        }
        while (defs->size() < idx + 1)
            defs->append(QPair<QString, QString>());
        (*defs)[idx] = {q.string(1), q.string(2)};
    }
    return rc == SQLITE_DONE ? Fetch::Ok : Fetch::Failed;
}

// Row ids in blocks: a long list grows without being copied, and touches only the memory it fills.
class IdList
{
public:
    // Whenever m_size is a multiple of 32768, a new block is allocated uninitialised. Id number
    // 32768 therefore opens block 1 at slot 0, and a block's memory is only touched as it is
    // written.
    void push_back(qint64 id)
    {
        if ((m_size & blockMask) == 0)
            m_blocks.push_back(std::make_unique_for_overwrite<qint64[]>(blockSize));
        m_blocks.back()[m_size & blockMask] = id;
        ++m_size;
    }
    // No bounds check: i must be below size().
    qint64 operator[](size_t i) const { return m_blocks[i >> blockBits][i & blockMask]; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Ascending order: ids come in jobNum order, which starts again after a restart of the recorder.
    void sort()
    {
        // The common already-ascending list is only scanned. Otherwise every id is copied into a
        // vector, sorted there and written back, which briefly holds the ids twice.
        bool sorted = true;
        for (size_t i = 1; i < m_size && sorted; ++i)
            sorted = (*this)[i - 1] <= (*this)[i];
        if (sorted)
            return;
        std::vector<qint64> all(m_size);
        for (size_t i = 0; i < m_size; ++i)
            all[i] = (*this)[i];
        std::sort(all.begin(), all.end());
        for (size_t i = 0; i < m_size; ++i)
            m_blocks[i >> blockBits][i & blockMask] = all[i];
    }

private:
    // 2^15 ids per block, i.e. 256 KiB of qint64 per block.
    static constexpr size_t blockBits = 15;
    static constexpr size_t blockSize = size_t(1) << blockBits;
    static constexpr size_t blockMask = blockSize - 1;
    std::vector<std::unique_ptr<qint64[]>> m_blocks;
    size_t m_size = 0;
};

// With 12 skipped rows and 10 listed nums, the trailing ", …" marks the unlisted ones. For a count
// of 1, everything before the colon is rewritten, giving "1 execution skipped: unreadable values
// or time (jobNum 7)".
QString skippedText(qint64 count, const std::vector<qint64> &jobNums)
{
    QStringList nums;
    for (const qint64 n : jobNums)
        nums.append(QString::number(n));
    QString text = QStringLiteral("%1 executions skipped: unreadable values or time (jobNum %2%3)")
                       .arg(count)
                       .arg(nums.join(QStringLiteral(", ")))
                       .arg(count > qint64(jobNums.size()) ? QStringLiteral(", …") : QString());
    if (count == 1)
        text.replace(0, text.indexOf(QLatin1Char(':')), QStringLiteral("1 execution skipped"));
    return text;
}

} // namespace

// The cast relies on worker() returning the JobExecutionsWorker created in this initialiser.
JobExecutionsLoader::JobExecutionsLoader(QObject *parent)
    : ExecutionsLoader(new JobExecutionsWorker, "JobExecutionsLoader", parent)
{
    connect(this, &JobExecutionsLoader::startQuery, static_cast<JobExecutionsWorker *>(worker()),
            &JobExecutionsWorker::executeQuery);
}

// The request is counted before the signal, so an abort() made after this call also covers this
// query.
void JobExecutionsLoader::requestQuery(int jobId, const QString &dbPath)
{
    control().requested();
    emit startQuery(jobId, dbPath);
}

void JobExecutionsWorker::executeQuery(int jobId, const QString &dbPath)
{
    if (!beginQuery())
        return;
    HistoryDatabase db(&m_control);
    // On abort, the query ends as finished(0) rather than failed, so a cancelled query shows no
    // error; the database is closed either way.
    const auto fail = [&](const QString &message) {
        KLOG_WARN("jobhistory", "JobExecutionsLoader: %s", qUtf8Printable(message));
        db.close();
        if (m_control.aborted())
            emit finished(0);
        else
            emit failed(message);
    };
    // Built only when called, so the message carries the error text of the step that just failed.
    const auto unreadable = [&] { return QStringLiteral("Cannot read %1: %2").arg(dbPath, db.errorText()); };

    if (!db.open(dbPath)) {
        fail(QStringLiteral("Failed to open database %1: %2").arg(dbPath, db.errorText()));
        return;
    }
    // A negative cache_size is in KiB, about 4 MB of page cache; temp_store MEMORY keeps SQLite's
    // temporary structures off disk.
    db.exec("PRAGMA cache_size = -4000");
    db.exec("PRAGMA temp_store = MEMORY");

    // The job row.
    CJob base;
    {
        HistoryDatabase::Statement q;
        using namespace DayFormat::Sql;
        if (!q.prepare(db, jobById)) {
            fail(unreadable());
            return;
        }
        q.bind(1, jobId);
        const int rc = q.step();
        if (rc != SQLITE_ROW) {
            // SQLITE_DONE on the first step means no row has this id; any other code is a read
            // error.
            fail(rc == SQLITE_DONE ? QStringLiteral("jobId %1 not found").arg(jobId) : unreadable());
            return;
        }
        // Copies the column's text into a QByteArray while the statement still holds the row.
        const auto bytes = [&q](int column) {
            const std::string_view t = q.text(column);
            return QByteArray(t.data(), qsizetype(t.size()));
        };
        base.ecu = bytes(JobPrgName);
        base.jobName = bytes(JobName);
        base.title = bytes(JobDisplayName);
        base.virtualName = bytes(JobVirtualName);
        base.lastExecMs = q.integer(JobStartTime);
    }

    // Result definitions, from the cache while the file is unchanged.
    const DefinitionsKey key = definitionsKey(dbPath, jobId);
    Definitions defs;
    bool cached = false;
    {
        // The lock covers only the lookup and copy; the read happens unlocked, so two queries on
        // one file may both read and insert, the second replacing an equal entry.
        QMutexLocker lock(&definitionsMutex);
        const auto it = definitionsCache().constFind(key);
        if (it != definitionsCache().cend()) {
            defs = *it;
            cached = true;
        }
    }
    if (!cached) {
        if (fetchDefinitions(db, jobId, &defs) != Fetch::Ok) {
            fail(QStringLiteral("Failed to read the result definitions of jobId %1 from %2: %3")
                     .arg(jobId)
                     .arg(dbPath, db.errorText()));
            return;
        }
        // An empty result is not cached, so the next query reads it again; this one then fails
        // below.
        if (!defs.isEmpty()) {
            QMutexLocker lock(&definitionsMutex);
            definitionsCache().insert(key, defs);
        }
    }
    if (defs.isEmpty()) {
        fail(QStringLiteral("No definitions for jobId %1").arg(jobId));
        return;
    }

    // The executions in the order they were written: jobNum starts again after a restart.
    IdList ids;
    {
        HistoryDatabase::Statement q;
        if (!q.prepare(db, DayFormat::Sql::executionIds)) {
            fail(unreadable());
            return;
        }
        q.bind(1, jobId);
        int rc;
        while ((rc = q.step()) == SQLITE_ROW)
            ids.push_back(q.integer(0));
        // Any stop other than SQLITE_DONE fails the whole query, dropping the ids gathered so far.
        if (rc != SQLITE_DONE) {
            fail(unreadable());
            return;
        }
    }
    if (ids.empty()) {
        fail(QStringLiteral("No executions for jobId %1").arg(jobId));
        return;
    }
    ids.sort();
    // Clamped because announce and the chunk arithmetic below work in int.
    const int total = int(std::min<size_t>(ids.size(), size_t(INT_MAX)));

    // When announce refuses, the query ends as finished(0) with no failure message.
    if (!announce(total, base)) {
        db.close();
        emit finished(0);
        return;
    }

    // A position without a definition (a name the job gave twice in one execution, in files of
    // older versions) has no name: its values are left out rather than shown nameless.
    const int stored = int(defs.size());
    // Maps a definition position to its result column, or -1. For definitions [A, "", B], columnOf
    // is {0, -1, 1}, width is 2 and gaps is true.
    std::vector<int> columnOf(static_cast<size_t>(stored), -1);
    bool gaps = false;
    auto layout = std::make_shared<ReplayLayout>();
    layout->job = base;
    layout->results.reserve(defs.size());
    for (int i = 0; i < stored; ++i) {
        const auto &d = defs.at(i);
        if (d.first.isEmpty()) {
            gaps = true;
            continue;
        }
        columnOf[size_t(i)] = int(layout->results.size());
        CJobResult r;
        r.name = d.first.toUtf8();
        r.unit = d.second.toUtf8();
        // Every result is stored as a real number, whatever its unit.
        r.format = FormatReal;
        r.type = CJobResult::typeForFormat(FormatReal);
        layout->results.append(r);
    }
    // From here the layout is read-only and shared by every chunk made for this query, including
    // those made on helper threads.
    const std::shared_ptr<const ReplayLayout> shared = std::move(layout);
    const int width = int(shared->results.size());

    // Rows are read in id ranges that hold mostly this job's rows, so the file is walked in order.
    const char *const rangeSql = DayFormat::Sql::executionsInIdRange;
    // The ids of one chunk's worth of rows make a piece; pieces are read on several connections at
    // once and handed over in order, re-cut into full chunks where rows were skipped.
    struct Piece
    {
        // Owned by the piece until the loader delivers it or copies its rows out.
        std::unique_ptr<ReplayChunk> rows;
        qint64 skipped = 0;
        std::vector<qint64> skippedNums;
        bool failed = false; // reading stopped at a row that could not be read
        QString error;
        bool done = false;
    };
    // One piece holds one chunk's worth of ids. For example, 12001 ids in pieces of 5000 give 3
    // pieces, the last with 2001 ids.
    const size_t pieceSize = size_t(m_chunkSize);
    const size_t pieceCount = (ids.size() + pieceSize - 1) / pieceSize;
    // Reads the ids [p*pieceSize, end) into out.rows on the given connection and statement. It is
    // run either by the loader thread or by a helper, each with its own connection. It returns
    // early on abort, and on a read error after marking out as failed, so the rows already read
    // stay in the chunk.
    const auto readPiece = [&](HistoryDatabase &conn, HistoryDatabase::Statement &rows, size_t p,
                               Piece &out) {
        if (!out.rows)
            out.rows = std::make_unique<ReplayChunk>(shared, m_chunkSize);
        ReplayChunk *chunk = out.rows.get();
        // Sized to every stored position: the parser fills up to that many values and collects
        // text values with their position.
        std::vector<double> numbers(static_cast<size_t>(stored));
        std::vector<std::pair<int, QString>> texts;
        size_t next = p * pieceSize;
        const size_t end = std::min(next + pieceSize, ids.size());
        while (next < end) {
            if (m_control.aborted())
                return;
            // The longest run of ids whose span stays near its count.
            size_t last = next;
            // The run grows while its id span stays within 4 ids per wanted row plus 16. For ids
            // 100, 101, 130: adding 101 gives span 2 ≤ 24, but adding 130 gives span 31 > 28, so
            // the range is [100, 101].
            while (last + 1 < end && ids[last + 1] - ids[next] + 1 <= qint64(4 * (last + 2 - next) + 16))
                ++last;
            // Reset before rebinding so the one prepared statement is reused for every range; the
            // bounds are the run's first and last id, then the jobId.
            rows.reset();
            rows.bind(1, ids[next]);
            rows.bind(2, ids[last]);
            rows.bind(3, jobId);
            next = last + 1;
            for (;;) {
                const int rc = rows.step();
                if (rc == SQLITE_DONE)
                    break;
                if (rc != SQLITE_ROW) {
                    // An interrupt while aborted is a quiet stop; any other error, or an interrupt
                    // without abort, marks the piece failed with the connection's error text.
                    if (rc != SQLITE_INTERRUPT || !m_control.aborted()) {
                        out.failed = true;
                        out.error = conn.errorText();
                    }
                    return;
                }
                // A row counts only when its time column is an integer, its values column is not
                // null and the parser returns a count of 0 or more; any other row is skipped and
                // counted, and its jobNum is listed while fewer than 10 are.
                const int count =
                    rows.isInteger(1) && !rows.isNull(2)
                        ? DayFormat::parseRecordedRow(rows.text(2), numbers.data(), stored, &texts)
                        : -1;
                if (count < 0) {
                    const qint64 jobNum = rows.integer(0);
                    KLOG_DEBUG("jobhistory", "Invalid JSON for jobNum %lld", jobNum);
                    if (out.skippedNums.size() < size_t(listedSkips))
                        out.skippedNums.push_back(jobNum);
                    ++out.skipped;
                    continue;
                }
                // Without gaps, positions equal columns and width equals stored, so the first
                // min(count, width) values are copied as they are and text positions are used as
                // columns directly.
                if (!gaps) {
                    const int n = std::min(count, width);
                    double *row = chunk->appendRow(rows.integer(1), n);
                    std::copy_n(numbers.data(), n, row);
                    for (auto &t : texts)
                        chunk->setText(t.first, std::move(t.second));
                    continue;
                }
                // With gaps, only positions that have a column are kept. For columnOf {0, -1, 1}
                // and count 3, n is 2 and values 0 and 2 land in columns 0 and 1; with count 2, n
                // is 1.
                const int present = std::min(count, stored);
                int n = 0;
                for (int i = 0; i < present; ++i)
                    n += columnOf[size_t(i)] >= 0;
                double *row = chunk->appendRow(rows.integer(1), n);
                for (int i = 0; i < present; ++i) {
                    if (columnOf[size_t(i)] >= 0)
                        row[columnOf[size_t(i)]] = numbers[size_t(i)];
                }
                for (auto &t : texts) {
                    // Text values at a position beyond the definitions, or at one without a
                    // definition, are dropped.
                    if (t.first < stored && columnOf[size_t(t.first)] >= 0)
                        chunk->setText(columnOf[size_t(t.first)], std::move(t.second));
                }
            }
        }
    };

    // Prepared on the main connection even when helpers do the reading. After announce, a failure
    // here ends the query with problem and finished(0) instead of failed.
    HistoryDatabase::Statement rows;
    if (!rows.prepare(db, rangeSql)) {
        const QString message = unreadable();
        db.close();
        emit problem(message);
        emit finished(0);
        return;
    }

    // Parsing the values takes a core per connection: with cores to spare, helper threads read the
    // pieces, at most a few ahead of the one handed over next.
    const int helperCount = pieceCount >= 2 && QThread::idealThreadCount() >= 3
                                ? std::min(QThread::idealThreadCount() - 1, 3)
                                : 0;
    // Helpers may claim up to 2 pieces per helper from the awaited one on; with 3 helpers and
    // piece 2 awaited, pieces up to 7 can be claimed.
    const size_t window = size_t(2 * helperCount);
    std::vector<Piece> pieces(helperCount > 0 ? pieceCount : 0);
    // Chunks for the first window's pieces are made here on the loader thread; later ones are made
    // in the loop below before the window moves past them.
    for (size_t q = 0; q < std::min(window, pieces.size()); ++q)
        pieces[q].rows = std::make_unique<ReplayChunk>(shared, m_chunkSize);
    std::mutex piecesMutex;
    std::condition_variable piecesChanged;
    size_t claimed = 0; // pieces a helper has taken
    size_t awaited = 0; // the piece handed over next
    bool quit = false;
    std::vector<std::thread> helpers;
    for (int h = 0; h < helperCount; ++h) {
        helpers.emplace_back([&] {
            // Each helper opens its own connection with a smaller cache of about 1 MB.
            HistoryDatabase conn(&m_control, false);
            HistoryDatabase::Statement st;
            // When the connection cannot be set up, the helper still claims pieces and marks each
            // failed with its error. The loader therefore stops at that piece with a damage
            // message instead of waiting for it forever.
            const bool ready =
                conn.open(dbPath) && conn.exec("PRAGMA cache_size = -1024") && st.prepare(conn, rangeSql);
            for (;;) {
                size_t p = 0;
                Piece piece;
                {
                    std::unique_lock lock(piecesMutex);
                    piecesChanged.wait(
                        lock, [&] { return quit || claimed >= pieceCount || claimed < awaited + window; });
                    if (quit || claimed >= pieceCount)
                        return;
                    p = claimed++;
                    // Made by the loader's thread: fresh helper threads' own heaps would grow per query.
                    piece.rows = std::move(pieces[p].rows);
                }
                if (ready) {
                    readPiece(conn, st, p, piece);
                } else {
                    // Gives a failed piece an empty chunk so the loader can read its size.
                    if (!piece.rows)
                        piece.rows = std::make_unique<ReplayChunk>(shared, 0);
                    piece.failed = true;
                    piece.error = conn.errorText();
                }
                {
                    std::lock_guard lock(piecesMutex);
                    piece.done = true;
                    // Published under the mutex together with done, even after an early return on
                    // abort; the loader's wait for this piece therefore always ends.
                    pieces[p] = std::move(piece);
                }
                piecesChanged.notify_all();
            }
        });
    }

    // Rounded up: a total of 12001 with chunks of 5000 gives 3.
    const int totalChunks = int((qint64(total) + m_chunkSize - 1) / m_chunkSize);
    int chunkIndex = 0;
    int loaded = 0;
    qint64 skipped = 0;
    qint64 good = 0;
    std::vector<qint64> skippedNums;
    QString damage;
    ReplayChunk *chunk = nullptr; // filled from pieces that came short
    bool more = true;
    // Ends after the last piece, on abort, or once more turns false, either because a delivery was
    // refused or because a piece failed.
    for (size_t p = 0; p < pieceCount && more && !m_control.aborted(); ++p) {
        Piece piece;
        if (helperCount == 0) {
            readPiece(db, rows, p, piece);
        } else {
            std::unique_lock lock(piecesMutex);
            // Moving awaited to p lets helpers claim up to p + window - 1, and chunks are made for
            // the pieces of that range that no helper has taken yet.
            awaited = p;
            for (size_t q = std::max(p, claimed); q < std::min(p + window, pieceCount); ++q) {
                if (!pieces[q].rows)
                    pieces[q].rows = std::make_unique<ReplayChunk>(shared, m_chunkSize);
            }
            piecesChanged.notify_all();
            piecesChanged.wait(lock, [&] { return pieces[p].done; });
            piece = std::move(pieces[p]);
        }
        // On abort, the piece taken here is freed when it goes out of scope.
        if (m_control.aborted())
            break;
        skipped += piece.skipped;
        for (const qint64 n : piece.skippedNums) {
            if (skippedNums.size() < size_t(listedSkips))
                skippedNums.push_back(n);
        }
        ReplayChunk &got = *piece.rows;
        good += got.size();
        // The failed piece's rows are still handed over below; good already includes them, so the
        // message counts every row delivered.
        if (piece.failed) {
            damage = QStringLiteral("Reading %1 stopped after %2 executions: %3")
                         .arg(dbPath)
                         .arg(good)
                         .arg(piece.error);
            more = false;
        }
        // A full piece with no open partial chunk is handed over as it is, without copying; &&
        // more keeps a failure already recorded.
        if (!chunk && got.size() == m_chunkSize) {
            more = deliver(piece.rows.release(), &chunkIndex, totalChunks, &loaded) && more;
            continue;
        }
        // Otherwise rows are copied into the open chunk, which is delivered each time it fills.
        // For example, a piece of 4990 rows opens a chunk of 4990. The next full piece tops it up
        // with 10 rows, delivers it, and starts a new chunk with its remaining 4990.
        for (qsizetype from = 0; from < got.size();) {
            if (!chunk)
                chunk = new ReplayChunk(shared, m_chunkSize);
            const qsizetype n = std::min<qsizetype>(m_chunkSize - chunk->size(), got.size() - from);
            chunk->appendRows(got, from, n);
            from += n;
            if (chunk->size() == m_chunkSize) {
                ReplayChunk *full = std::exchange(chunk, nullptr);
                if (!deliver(full, &chunkIndex, totalChunks, &loaded)) {
                    more = false;
                    break;
                }
            }
        }
    }
    // The last partial chunk is delivered unless the query was aborted, in which case it is
    // deleted.
    if (chunk) {
        if (m_control.aborted())
            delete chunk;
        else
            deliver(chunk, &chunkIndex, totalChunks, &loaded);
    }
    {
        std::lock_guard lock(piecesMutex);
        // Set under the mutex before the notify, so every helper waiting for the window wakes and
        // returns. The helpers are joined before the statements and connection are closed, because
        // their lambdas refer to locals of this function.
        quit = true;
    }
    piecesChanged.notify_all();
    for (std::thread &t : helpers)
        t.join();
    // Finalised before the connection it was prepared on is closed.
    rows.finalize();
    db.close();
    settle();
    if (skipped > 0) {
        const QString message = skippedText(skipped, skippedNums);
        KLOG_WARN("jobhistory", "JobExecutionsLoader: jobId %d of %s: %s", jobId, qUtf8Printable(dbPath),
                  qUtf8Printable(message));
        emit problem(message);
    }
    if (!damage.isEmpty()) {
        KLOG_WARN("jobhistory", "JobExecutionsLoader: %s", qUtf8Printable(damage));
        emit problem(damage);
    }
    emit finished(loaded);
}
