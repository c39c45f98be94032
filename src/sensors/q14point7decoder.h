#pragma once
#include "jobs/cjob.h"

#include <QByteArray>
#include <QByteArrayView>
#include <utility>

// Gathers the bytes of one 14Point7 data answer. An answer is complete once 21 or more bytes
// arrived; a longer one is handed over as it is (and not decoded). clear() drops a partial answer.
class Q14Point7AnswerAssembler
{
public:
    static constexpr qsizetype MessageBytes = 21;

    // True when these bytes complete an answer, which is then moved into message.
    bool add(QByteArrayView data, QByteArray &message)
    {
        m_buf.append(data.data(), data.size());
        if (m_buf.size() < MessageBytes)
            return false;
        message = std::exchange(m_buf, QByteArray());
        return true;
    }
    void clear() { m_buf.clear(); }
    qsizetype size() const { return m_buf.size(); }

private:
    QByteArray m_buf;
};

// Decoding of a 14Point7 data answer: the pump value (bytes 0-3, big-endian float) gives lambda,
// byte 17 the boost.
namespace Q14Point7Decoder {

constexpr int MessageBytes = 21;

float pumpValue(const QByteArray &message);
// Lambda of a pump value. Rich readings are clamped at -57; lean ones beyond the formula's range
// stay at its lean end (the formula would fall back towards rich there).
double lambda(float x);
CJobResult boost(const QByteArray &message);
CJobResult afr(const QByteArray &message, double lambda2afr);
// The job of one answer (RAWDATA_AS_HEX, BOOST, AFR); false, nothing built, unless the answer is
// exactly 21 bytes and its pump value is a number.
bool decode(const QByteArray &message, const QByteArray &ecu, const QByteArray &jobName, double lambda2afr,
            CJob &job);

} // namespace Q14Point7Decoder
