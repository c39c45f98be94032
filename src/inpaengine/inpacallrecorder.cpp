/*
 * Keeps per-call and per-path counts in hash tables under one mutex. From within the recording
 * calls, it rewrites the whole log file once the flush period has passed since the last successful
 * write. Every text is cut to a byte limit before it becomes a key. Each table stops taking new
 * keys at its limit and counts them under the overflow marker instead, so memory stays bounded
 * however long a run lasts. The snapshot lists calls and paths by count, highest first.
 */
#include "inpaengine/inpacallrecorder.h"

#include "base/filewrite.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QTextStream>
#include <QtDebug>

#include <algorithm>
#include <utility>

const QString InpaCallRecorder::kOverflow = QStringLiteral("(...more...)");

namespace {

// Cut at a character boundary so a long argument cannot grow the log without bound.
QString cut(const QString &text)
{
    // Fast path: one UTF-16 unit is at most three UTF-8 bytes. Text of 170 units or fewer (510
    // bytes) fits the 512-byte limit without being encoded.
    if (text.size() * 3 <= InpaCallRecorder::kMaxTextBytes)
        return text;
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= InpaCallRecorder::kMaxTextBytes)
        return text;
    qsizetype n = InpaCallRecorder::kMaxTextBytes;
    // Steps back over continuation bytes (10xxxxxx) so the cut falls before the start of a
    // multi-byte character. utf8.at(n) exists here because the size is above the limit.
    while (n > 0 && (quint8(utf8.at(n)) & 0xC0) == 0x80)
        --n;
    return QString::fromUtf8(utf8.left(n)) + QStringLiteral("...");
}

// New keys beyond the limit are counted under the overflow marker; known ones keep their entry.
void count(QHash<QString, qint64> &counts, const QString &key, int limit)
{
    const bool known = counts.contains(key);
    // A key already present is counted on itself even when the table is full. Once the limit is
    // reached, only new keys go to the marker, and the marker itself takes one entry beyond the
    // limit.
    ++counts[known || counts.size() < limit ? key : InpaCallRecorder::kOverflow];
}

template <typename Map, typename Count>
QList<typename Map::const_iterator> byCount(const Map &map, Count countOf)
{
    QList<typename Map::const_iterator> order;
    order.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        order.append(it);
    // The sort is stable, so entries with equal counts keep the hash's iteration order.
    std::stable_sort(order.begin(), order.end(),
                     [&](const auto &a, const auto &b) { return countOf(a.value()) > countOf(b.value()); });
    return order;
}

} // namespace

InpaCallRecorder::InpaCallRecorder(const QString &logPath, qint32 flushSeconds)
    : m_logPath(logPath), m_flushPeriodMs(flushSeconds < 1 ? 5000 : qint64(flushSeconds) * 1000)
{
    m_sinceSnapshot.start();
}

void InpaCallRecorder::recordCall(const QString &name, const QString &arguments, bool handled)
{
    QMutexLocker lock(&m_mutex);
    QString key = cut(name);
    // An overflowed name still gets a full CallStats, so the arguments of all such calls are
    // grouped under the one marker entry.
    if (!m_calls.contains(key) && m_calls.size() >= kMaxCallNames)
        key = kOverflow;
    CallStats &stats = m_calls[key];
    ++stats.total;
    // Only the latest call's outcome is kept, so a name shows handled=NO if its most recent call
    // was not handled.
    stats.handled = handled;
    count(stats.arguments, cut(arguments), kMaxArgumentTexts);
    // Snapshots are written only from inside recording calls and flush. After the last record, the
    // file changes only when flush is called.
    maybeSnapshot();
}

void InpaCallRecorder::recordPath(const QString &requested, const QString &resolved, const QString &outcome)
{
    QMutexLocker lock(&m_mutex);
    const QString line = cut(requested) + QStringLiteral("  ->  ") + cut(resolved) + QStringLiteral("  [") +
                         outcome + QLatin1Char(']');
    count(m_paths, line, kMaxPathLines);
    maybeSnapshot();
}

void InpaCallRecorder::flush()
{
    QMutexLocker lock(&m_mutex);
    // Writes regardless of the flush period.
    writeSnapshot();
}

QString InpaCallRecorder::snapshotText() const
{
    QMutexLocker lock(&m_mutex);
    return snapshotTextLocked();
}

void InpaCallRecorder::maybeSnapshot()
{
    if (m_sinceSnapshot.elapsed() >= m_flushPeriodMs)
        writeSnapshot();
}

QString InpaCallRecorder::snapshotTextLocked() const
{
    QString text;
    QTextStream out(&text);
    out << "# INPA call log  (snapshot " << QDateTime::currentDateTime().toString(Qt::ISODate) << ")\n\n";
    out << "== Calls (external/CALLE + EDIABAS sysfuncs), by count ==\n";
    for (const auto &call : byCount(m_calls, [](const CallStats &s) { return s.total; })) {
        const CallStats &stats = call.value();
        out << "\n"
            << call.key() << "   total=" << stats.total << "   handled=" << (stats.handled ? "yes" : "NO")
            << "\n";
        for (const auto &arg : byCount(stats.arguments, [](qint64 n) { return n; }))
            out << "    " << arg.key() << "   x" << arg.value() << "\n";
    }
    out << "\n== Path resolutions (requested -> resolved [outcome]) ==\n";
    for (const auto &path : byCount(m_paths, [](qint64 n) { return n; }))
        out << "  " << path.key() << "   x" << path.value() << "\n";
    out.flush();
    return text;
}

void InpaCallRecorder::writeSnapshot()
{
    const QFileInfo info(m_logPath);
    const QDir folder = info.absoluteDir();
    // On a failed folder or file write the timer is not restarted, so the next recording call
    // tries again.
    if (!folder.exists() && !QDir().mkpath(folder.absolutePath())) {
        qWarning().noquote() << "InpaCallRecorder: failed to create directory" << folder.absolutePath();
        return;
    }
    QString error;
    // The caller already holds m_mutex, which is why the locked variant is used here instead of
    // snapshotText.
    if (!FileWrite::saveWhole(m_logPath, snapshotTextLocked().toUtf8(), &error, QIODevice::Text)) {
        qWarning().noquote() << "InpaCallRecorder: failed to write" << m_logPath << error;
        return;
    }
    m_sinceSnapshot.restart();
}
