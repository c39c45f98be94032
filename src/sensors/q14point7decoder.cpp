/*
 * Turns one 21-byte 14Point7 answer into a job with three results: the raw bytes as hex, a boost
 * reading taken from byte 17, and an AFR computed from the big-endian float in bytes 0 to 3, which
 * is converted to lambda and scaled by the caller's ratio.
 */
#include "sensors/q14point7decoder.h"
#include "sensors/aemdatahandler.h"

#include <QDateTime>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr double O2Cap = 0.209;
// Where the lean formula peaks; o2 is capped long before it.
constexpr double O2Vertex = 0.002976 / (2 * 3.59e-6);
} // namespace

float Q14Point7Decoder::pumpValue(const QByteArray &message)
{
    if (message.size() < 4)
        return 0.0f;
    const quint32 bits = qFromBigEndian<quint32>(message.constData());
    float x = 0;
    // memcpy carries the 32 bits into the float unchanged; bytes 3f 80 00 00 give 1.0.
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

double Q14Point7Decoder::lambda(float x)
{
    if (x < -57.0f)
        x = -57.0f;
    if (x > 0) {
        double o2 = O2Cap;
        if (double(x) < O2Vertex)
            o2 = std::min(x * 0.002976 - (x * 3.59e-6) * x - 0.0001117, O2Cap);
        return (o2 / 3 + 1) / (1 - o2 * 4.76);
    }
    // Rich side, with x at or below 0. Example: x = -10 gives 0.002692 - 0.06872 + 0.9966 =
    // 0.9306.
    return (x * 2.692e-5) * x + x * 0.006872 + 0.9966;
}

CJobResult Q14Point7Decoder::boost(const QByteArray &message)
{
    // Example: byte 51 gives 51 * 0.28431 - 14.5, about 0. A missing byte counts as 0 and gives
    // -14.5.
    const unsigned b = message.size() > 17 ? static_cast<unsigned char>(message[17]) : 0u;
    return AEMDataHandler::realResult("BOOST", double(float(b * 0.28431 - 14.5)));
}

CJobResult Q14Point7Decoder::afr(const QByteArray &message, double lambda2afr)
{
    return AEMDataHandler::realResult("AFR", lambda(pumpValue(message)) * lambda2afr);
}

bool Q14Point7Decoder::decode(const QByteArray &message, const QByteArray &ecu, const QByteArray &jobName,
                              double lambda2afr, CJob &job)
{
    // A message of any other length is refused before pumpValue's 0-for-short-input case can
    // matter.
    if (message.size() != MessageBytes || std::isnan(pumpValue(message)))
        return false;
    job.ecu = ecu;
    job.jobName = jobName;
    job.lastExecMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    job.results.reserve(job.results.size() + 3);
    job.addResult(AEMDataHandler::rawHexResult("RAWDATA_AS_HEX", message));
    job.addResult(boost(message));
    job.addResult(afr(message, lambda2afr));
    job.execTimeMs = QDateTime::currentMSecsSinceEpoch() - started;
    return true;
}
