/*
 * Decodes parsed USBtin frames into seven signal values and mirrors them into a job's results. It
 * also unwraps the adapter's rolling millisecond stamp into a continuous time, anchored to the
 * wall clock by the first frame. The header's feed cuts bytes into lines and passes each to
 * handleLine, which parses it, calls decodeFrame and then adapterTime. restart resets the timing
 * and the line buffer but keeps the values.
 */
#include "sensors/candecoder.h"
#include "sensors/aemdatahandler.h"

#include <cmath>

const std::array<CANDecoder::SignalName, CANDecoder::SignalCount> &CANDecoder::signalNames()
{
    static const std::array<SignalName, SignalCount> names{{
        {"wspd1", "Wheel Speed1"},
        {"wspd2", "Wheel Speed2"},
        {"wspd3", "Wheel Speed3"},
        {"wspd4", "Wheel Speed4"},
        {"RPM", "RPM"},
        {"Pedal", "Pedal"},
        {"Speed", "Speed"},
    }};
    return names;
}

bool CANDecoder::decodeFrame(const CANFrame &frame)
{
    const auto &d = frame.data;
    switch (frame.identifier) {
    case WheelSpeedsId:
        if (frame.length < 8)
            return false;
        // Raw 16-bit little-endian values: d[0] 0x10 and d[1] 0x02 give 2 * 256 + 16 = 528.
        m_values[Wspd1] = d[1] * 256 + d[0];
        m_values[Wspd2] = d[3] * 256 + d[2];
        m_values[Wspd3] = d[5] * 256 + d[4];
        m_values[Wspd4] = d[7] * 256 + d[6];
        break;
    case EngineId:
        if (frame.length < 6)
            return false;
        // Quarter steps: d[4] 0x40 and d[5] 0x1F give 8000 * 0.25 = 2000. A pedal byte of 200
        // gives 78.
        m_values[Rpm] = (d[5] * 256 + d[4]) * 0.25;
        m_values[Pedal] = d[3] * 0.39;
        break;
    case SpeedId:
        if (frame.length < 2)
            return false;
        // Only the low nibble of d[1] counts, giving 12 bits in 0.1 steps: d[1] 0x13 and d[0] 0xE8
        // give 1000, so 100.0.
        m_values[Speed] = ((d[1] & 0x0F) * 256 + d[0]) * 0.1;
        break;
    // Any other identifier counts as decoded, so handleLine still times it and passes it on.
    default:
        break;
    }
    return true;
}

qint64 CANDecoder::adapterTime(quint64 stamp, qint64 hostMs)
{
    const qint64 t = qint64(stamp);
    if (!m_haveFrame) {
        m_haveFrame = true;
        // Anchors the start so that start plus stamp equals the first frame's host time: a host
        // time of 1,000,000 with stamp 500 gives 999,500.
        m_startMs = hostMs - t;
        m_wraps = 0;
    } else {
        // A stamp that goes back means exactly one rollover since the previous frame.
        if (stamp < m_prevStamp)
            ++m_wraps;
        if (hostMs - m_prevHostMs >= TimeStampPeriodMs / 2) {
            // The host clock and the adapter's drift apart far less than half a period.
            const qint64 periods = std::llround(double(hostMs - m_startMs - t) / double(TimeStampPeriodMs));
            if (periods > m_wraps)
                m_wraps = periods;
        }
    }
    m_prevStamp = stamp;
    m_prevHostMs = hostMs;
    // Stamp 1000 after 3 wraps gives 181,000 adapter ms.
    return t + TimeStampPeriodMs * m_wraps;
}

void CANDecoder::restart()
{
    m_haveFrame = false;
    m_startMs = 0;
    m_wraps = 0;
    m_prevStamp = 0;
    m_prevHostMs = 0;
    // Drops partial line bytes of the old connection. The frame and skip counters keep counting.
    m_lines.reset();
}

CJobResult CANDecoder::makeSignalResult(const QByteArray &name, const QByteArray &displayName, float value)
{
    CJobResult result = AEMDataHandler::realResult(name, double(value));
    result.displayName = displayName;
    return result;
}

void CANDecoder::fillResults(CJob &job) const
{
    const auto &names = signalNames();
    // The first call, or a job with another result count, rebuilds all seven results in signal
    // order.
    if (job.results.size() != SignalCount) {
        job.clearResults();
        for (int i = 0; i < SignalCount; ++i)
            job.addResult(makeSignalResult(names[size_t(i)].name, names[size_t(i)].displayName,
                                           float(m_values[size_t(i)])));
        return;
    }
    for (int i = 0; i < SignalCount; ++i) {
        // Compared at the published single precision, so a change below float resolution leaves
        // the text alone. An empty text always forces a rewrite.
        const double v = double(float(m_values[size_t(i)]));
        if (job.results.at(i).realValue == v && !job.results.at(i).valueText.isEmpty())
            continue;
        CJobResult &r = job.results[i];
        r.realValue = v;
        r.valueText = AEMDataHandler::formatE(v);
    }
}

void CANDecoder::skip(QByteArrayView line)
{
    // Only the first skipped line is kept, cut to KeptSkippedBytes, while the count keeps rising.
    if (m_skipped++ == 0)
        m_firstSkipped = line.first(qMin(line.size(), KeptSkippedBytes)).toByteArray();
}
