#pragma once
#include <QByteArray>
#include <QByteArrayView>

#include <cstring>

// Cuts a byte stream into carriage-return-terminated lines. Line feeds are dropped. A line that
// grows past the cap is dropped whole: the assembler skips to the next CR and starts afresh there,
// so memory stays bounded on a stream that never sends a CR.
class LineAssembler
{
public:
    static constexpr qsizetype DefaultMaxLine = 256;

    explicit LineAssembler(qsizetype maxLine = DefaultMaxLine) : m_maxLine(maxLine) { m_buffer.reserve(64); }

    // Calls onLine(QByteArrayView) for each line completed by these bytes, in order. The view is
    // valid during the call only. Returns false as soon as onLine returns false (the rest of the
    // bytes is not consumed).
    template <typename OnLine> bool feed(QByteArrayView data, OnLine &&onLine)
    {
        const char *p = data.data();
        const char *const end = p + data.size();
        while (p < end) {
            const char *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
            const char *segEnd = cr ? cr : end;
            if (cr && m_buffer.isEmpty() && !m_discarding && cr - p <= m_maxLine &&
                !std::memchr(p, '\n', size_t(cr - p))) {
                // A whole line inside this chunk: handed over without a copy.
                const bool go = onLine(QByteArrayView(p, cr - p));
                p = cr + 1;
                if (!go)
                    return false;
                continue;
            }
            append(p, segEnd);
            p = segEnd;
            if (!cr)
                break;
            ++p; // the CR
            if (m_discarding) {
                m_discarding = false;
                continue;
            }
            const bool go = onLine(QByteArrayView(m_buffer));
            m_buffer.resize(0);
            if (!go)
                return false;
        }
        return true;
    }

    void reset()
    {
        m_buffer.resize(0);
        m_discarding = false;
    }

    // Bytes of the line being gathered.
    qsizetype pending() const { return m_buffer.size(); }
    qsizetype maxLine() const { return m_maxLine; }
    // Lines dropped for being longer than the cap.
    quint64 droppedLines() const { return m_dropped; }
    bool isDiscarding() const { return m_discarding; }

private:
    void append(const char *from, const char *to)
    {
        if (m_discarding || from == to)
            return;
        for (const char *p = from; p < to;) {
            const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(to - p)));
            const char *stop = lf ? lf : to;
            const qsizetype n = stop - p;
            if (m_buffer.size() + n > m_maxLine) {
                m_buffer.resize(0);
                m_discarding = true;
                ++m_dropped;
                return;
            }
            m_buffer.append(p, n);
            p = lf ? lf + 1 : to;
        }
    }

    QByteArray m_buffer;
    qsizetype m_maxLine;
    quint64 m_dropped = 0;
    bool m_discarding = false;
};
