#pragma once
#include "jobs/cjob.h"
#include "sensors/canframe.h"
#include "sensors/lineassembler.h"

#include <QByteArray>
#include <array>

// Turns the USBtin adapter's received lines into the seven signals of the three decoded
// identifiers, timed by the adapter's clock. Plain code fed bytes: the adapter's read loop and the
// tests use it alike.
class CANDecoder
{
public:
    // "Z1" time stamps count milliseconds from 0 to 0xEA5F (59999) and start again at 0.
    static constexpr qint64 TimeStampPeriodMs = 60000;
    // A frame line has at most 25 characters; a longer one is dropped up to the next CR.
    static constexpr qsizetype MaxLineBytes = 64;
    // How much of the first skipped line is kept for the log.
    static constexpr qsizetype KeptSkippedBytes = 32;

    static constexpr quint16 EngineId = 0x0AA;
    static constexpr quint16 WheelSpeedsId = 0x0CE;
    static constexpr quint16 SpeedId = 0x1A0;

    enum Signal
    {
        Wspd1,
        Wspd2,
        Wspd3,
        Wspd4,
        Rpm,
        Pedal,
        Speed,
        SignalCount
    };

    struct SignalName
    {
        QByteArray name;
        QByteArray displayName;
    };
    // Result names in the order of the published results.
    static const std::array<SignalName, SignalCount> &signalNames();

    // One frame that updated the signals.
    struct Decoded
    {
        const CANFrame &frame;
        // Adapter milliseconds since its clock's zero, rollovers included.
        qint64 adapterMs;
        // Start time + adapter time: when the adapter received the frame, ms since the epoch.
        qint64 execMs;
        // The first frame since the start: it fixed the start time.
        bool first;
    };

    // Cuts the bytes into lines and calls onFrame(const Decoded &) for each data frame that
    // updated the signals. hostMs is the wall clock (ms since the epoch) when the bytes arrived.
    template <typename OnFrame> void feed(QByteArrayView bytes, qint64 hostMs, OnFrame &&onFrame)
    {
        m_lines.feed(bytes, [&](QByteArrayView line) {
            handleLine(line, hostMs, onFrame);
            return true;
        });
    }

    // One line without its CR; true when it was a frame that updated the signals.
    template <typename OnFrame> bool handleLine(QByteArrayView line, qint64 hostMs, OnFrame &&onFrame)
    {
        CANFrame frame;
        if (!CANFrame::parse(line, frame)) {
            skip(line);
            return false;
        }
        if (!decodeFrame(frame)) {
            ++m_shortFrames;
            return false;
        }
        const bool first = !m_haveFrame;
        const qint64 adapterMs = adapterTime(frame.timeStamp, hostMs);
        ++m_frames;
        onFrame(Decoded{frame, adapterMs, m_startMs + adapterMs, first});
        return true;
    }

    // Updates the signals of the frame's identifier (frames of other identifiers change nothing).
    // False, and nothing changed, when the frame has fewer data bytes than its signals read.
    bool decodeFrame(const CANFrame &frame);

    // The adapter time of a time stamp: each time the stamp goes back the clock has rolled over
    // once; after a silence of half a period or more the host clock tells how many rollovers it
    // hid. The first call fixes the start time (hostMs - stamp).
    qint64 adapterTime(quint64 stamp, qint64 hostMs);

    // Brings the job's results up to the signals: the seven results in order, each "real",
    // format 8, the value in single precision and as "%E" text. Only changed results are rewritten.
    void fillResults(CJob &job) const;
    static CJobResult makeSignalResult(const QByteArray &name, const QByteArray &displayName, float value);

    double value(int signal) const { return m_values[size_t(signal)]; }
    // Ms since the epoch at which the adapter's clock read 0; 0 before the first frame.
    qint64 startMs() const { return m_startMs; }
    // A new connection: the next frame fixes a new start time. The signal values persist.
    void restart();

    quint64 frames() const { return m_frames; }
    // Lines that were not data frames.
    quint64 skippedLines() const { return m_skipped; }
    // The start of the first of them.
    QByteArray firstSkippedLine() const { return m_firstSkipped; }
    // Frames of a decoded identifier with too few data bytes.
    quint64 shortFrames() const { return m_shortFrames; }
    // Lines longer than MaxLineBytes, dropped.
    quint64 droppedLines() const { return m_lines.droppedLines(); }
    qsizetype pendingBytes() const { return m_lines.pending(); }

private:
    void skip(QByteArrayView line);

    LineAssembler m_lines{MaxLineBytes};
    std::array<double, SignalCount> m_values{};
    qint64 m_startMs = 0;
    qint64 m_wraps = 0;
    quint64 m_prevStamp = 0;
    qint64 m_prevHostMs = 0;
    bool m_haveFrame = false;
    quint64 m_frames = 0;
    quint64 m_skipped = 0;
    quint64 m_shortFrames = 0;
    QByteArray m_firstSkipped;
};
