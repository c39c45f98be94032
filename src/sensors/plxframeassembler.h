#pragma once
#include <QByteArray>
#include <QByteArrayView>

#include <cstring>

// Cuts the PLX iMFD byte stream into frames: 0x80, 5-byte records of 6-bit bytes, 0x40. A frame is
// dropped, and the assembler waits for the next 0x80, when it holds a byte that is neither a
// marker nor a 6-bit value, or grows past MaxRecords records. Bytes outside a frame are ignored;
// a 0x80 inside a frame starts the frame anew.
class PLXFrameAssembler
{
public:
    static constexpr char Start = char(0x80);
    static constexpr char Stop = char(0x40);
    static constexpr int RecordBytes = 5;
    static constexpr int MaxRecords = 32;
    // Markers included.
    static constexpr qsizetype MaxFrameBytes = 2 + MaxRecords * RecordBytes;

    // Adds received bytes; frames are then taken with next().
    void append(QByteArrayView data)
    {
        // Keep only what is still to be scanned (or belongs to the frame being gathered).
        const qsizetype keepFrom = m_frameStart >= 0 ? m_frameStart : m_pos;
        if (keepFrom >= m_buf.size()) {
            m_buf.resize(0);
        } else if (keepFrom > 0) {
            m_buf.remove(0, keepFrom);
        }
        if (m_frameStart >= 0)
            m_frameStart = 0;
        m_pos -= keepFrom;
        m_buf.append(data.data(), data.size());
    }

    // The next complete frame, markers included; valid until the next append or reset.
    bool next(QByteArrayView &frame)
    {
        const char *const base = m_buf.constData();
        const qsizetype size = m_buf.size();
        qsizetype i = m_pos;
        while (i < size) {
            const auto b = static_cast<unsigned char>(base[i]);
            if (m_frameStart < 0) {
                // Outside a frame only a start byte matters.
                const void *start = std::memchr(base + i, 0x80, size_t(size - i));
                if (!start) {
                    i = size;
                    break;
                }
                m_frameStart = static_cast<const char *>(start) - base;
                i = m_frameStart + 1;
                continue;
            }
            if (b < 0x40) {
                if (i - m_frameStart + 1 > MaxFrameBytes - 1) {
                    ++m_oversized;
                    m_frameStart = -1;
                }
                ++i;
            } else if (b == 0x40) {
                frame = QByteArrayView(base + m_frameStart, i + 1 - m_frameStart);
                m_frameStart = -1;
                m_pos = i + 1;
                return true;
            } else if (b == 0x80) {
                m_frameStart = i; // a new frame replaces the unfinished one
                ++i;
            } else {
                ++m_framingErrors;
                m_frameStart = -1;
                ++i;
            }
        }
        m_pos = i;
        return false;
    }

    // True while appended bytes have not been scanned yet.
    bool hasUnscanned() const { return m_pos < m_buf.size(); }
    // Bytes kept between appends (the frame being gathered and unscanned bytes).
    qsizetype buffered() const { return m_buf.size() - (m_frameStart >= 0 ? m_frameStart : m_pos); }
    bool inFrame() const { return m_frameStart >= 0; }
    quint64 framingErrors() const { return m_framingErrors; }
    quint64 oversizedFrames() const { return m_oversized; }

    void reset()
    {
        m_buf.resize(0);
        m_pos = 0;
        m_frameStart = -1;
    }

    struct Record
    {
        int address = 0;
        int instance = 0;
        int raw = 0;
    };
    // The record at p (RecordBytes bytes of 6 bits each).
    static Record decodeRecord(const char *p)
    {
        const auto u = [p](int i) { return int(static_cast<unsigned char>(p[i]) & 0x3F); };
        return {u(0) << 6 | u(1), u(2), u(3) << 6 | u(4)};
    }
    // Whole records of a frame (trailing bytes that make no record are ignored).
    static int recordCount(QByteArrayView frame)
    {
        return frame.size() < 7 ? 0 : int((frame.size() - 2) / RecordBytes);
    }

private:
    QByteArray m_buf;
    qsizetype m_pos = 0;
    qsizetype m_frameStart = -1;
    quint64 m_framingErrors = 0;
    quint64 m_oversized = 0;
};
