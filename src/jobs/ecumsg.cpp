/*
 * Builds request telegrams for an ECU and assembles the reply from serial chunks. buildTelegram
 * turns hex text into bytes and appends a checksum. setTelegram records the sent bytes, which must
 * open the received buffer before the reply. Each addData call appends to a capped buffer and
 * reruns updateStatus. updateStatus checks that opening, reads the reply length from a length byte
 * (ME72 or MS4x layout) or from the KWP format byte, cuts the reply out, and sets the state to
 * Complete or ChecksumError. clear must run between exchanges; the telegram that was set stays.
 */
#include "jobs/ecumsg.h"

#include "base/hexdigit.h"
#include "base/klog.h"

namespace {

constexpr const char *Log = "serial";

quint8 byteAt(const QByteArray &bytes, qsizetype index)
{
    return quint8(bytes.at(index));
}

} // namespace

EcuMsg::EcuMsg() = default;

quint8 EcuMsg::calcCheckSum(const QByteArray &bytes)
{
    // XOR of every byte; an empty array gives 0.
    quint8 sum = 0;
    for (const char c : bytes)
        sum ^= quint8(c);
    return sum;
}

bool EcuMsg::isFastEcu(const QByteArray &ecuName)
{
    // Compared in upper case, so "mrma24_serial" also counts.
    const QByteArray upper = ecuName.toUpper();
    return upper == "D73N57C0_SERIAL" || upper == "MRMA24_SERIAL";
}

QByteArray EcuMsg::decodeTelegramText(const QByteArray &text)
{
    QByteArray bytes;
    bytes.reserve(text.size() / 2 + 1);
    int high = -1;
    for (const char c : text) {
        const int digit = hexDigitValue(c);
        // Characters that are not hex digits, such as spaces, are skipped, so "0A 3" and "0A3"
        // decode alike.
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            bytes.append(char(high << 4 | digit));
            high = -1;
        }
    }
    // An odd last digit becomes a byte of its own: "0A3" gives 0x0A 0x03.
    if (high >= 0)
        bytes.append(char(high));
    return bytes;
}

QByteArray EcuMsg::buildTelegram(const QByteArray &ecuName, const QByteArray &telegramText)
{
    QByteArray request = decodeTelegramText(telegramText);
    // Empty when the text has no hex digits, and then no checksum is added.
    if (request.isEmpty())
        return request;
    if (isFastEcu(ecuName)) {
        // ISO 14230 format byte: 0x80 plus the bytes after the three header bytes.
        request[0] = char(quint8(request.size() + 0x7D));
        // Summed after the format byte is set, wrapping modulo 256, and appended as the last byte.
        quint8 sum = 0;
        for (const char c : request)
            sum += quint8(c);
        request.append(char(sum));
    } else {
        request.append(char(calcCheckSum(request)));
    }
    return request;
}

void EcuMsg::clear()
{
    m_buf.clear();
    m_state = Incomplete;
}

void EcuMsg::setTelegram(const QByteArray &telegram, bool kwp)
{
    m_tel = telegram;
    m_kwp = kwp;
    // Only telegrams starting with these three bytes use the ME72 length layout; all others use
    // MS4x.
    m_telType = telegram.startsWith(QByteArray::fromRawData("\xB8\x12\xF1", 3)) ? ME72 : MS4x;
}

void EcuMsg::addData(const QByteArray &data)
{
    KLOG_DEBUG(Log, ">append: len %d,'%s'", int(data.size()), data.toHex(' ').constData());
    // Caps the buffer at the telegram plus MaxReplyBytes; the excess of this chunk is dropped, and
    // no bytes are kept once the buffer is full.
    const qsizetype room = m_tel.size() + MaxReplyBytes - m_buf.size();
    if (room < data.size())
        KLOG_WARN(Log, "reply longer than %d bytes: %d bytes dropped", MaxReplyBytes,
                  int(data.size() - qMax<qsizetype>(room, 0)));
    if (room > 0)
        m_buf.append(data.left(room));
    // Until a reply is complete, m_msg mirrors the whole buffer; updateStatus replaces it with the
    // reply it cuts out.
    m_msg = m_buf;
    updateStatus();
}

bool EcuMsg::checkTelLen(const QByteArray &buf) const
{
    return buf.size() >= m_tel.size();
}

bool EcuMsg::checkTelStart(const QByteArray &buf) const
{
    return buf.startsWith(m_tel);
}

bool EcuMsg::canReadMsgLen(const QByteArray &buf) const
{
    const qsizetype t = m_tel.size();
    if (m_telType == ME72)
        return buf.size() >= t + 4;
    if (m_telType == MS4x)
        return buf.size() >= t + 2;
    return false;
}

int EcuMsg::getActualMsgLength(const QByteArray &buf) const
{
    // Unsigned: replies of 128 to 255 bytes exist on both kinds.
    const qsizetype t = m_tel.size();
    // ME72 keeps the length byte at the fourth byte after the telegram, and MS4x at the second.
    if (m_telType == ME72 && buf.size() >= t + 4)
        return byteAt(buf, t + 3);
    if (m_telType == MS4x && buf.size() >= t + 2)
        return byteAt(buf, t + 1);
    return -1;
}

// Reply bytes announced by the length byte, header and checksum included; -1 when not known yet.
int EcuMsg::replyLength(const QByteArray &buf) const
{
    const int l = getActualMsgLength(buf);
    if (l < 0)
        return -1;
    // ME72 adds 5 to its length byte: with a 4-byte telegram and a length byte of 2, the reply is
    // 7 bytes and the full buffer 11. For MS4x the byte is the whole reply length.
    return m_telType == ME72 ? l + 5 : l;
}

bool EcuMsg::canReadFullMsg(const QByteArray &buf) const
{
    const int total = replyLength(buf);
    return total >= 0 && buf.size() >= m_tel.size() + total;
}

QByteArray EcuMsg::extractMessage(const QByteArray &buf) const
{
    return buf.mid(m_tel.size(), qMax(replyLength(buf), 0));
}

void EcuMsg::judgeChecksum(quint8 expected)
{
    // Compared with the last reply byte; both paths reach this only with at least two reply bytes.
    const quint8 received = byteAt(m_msg, m_msg.size() - 1);
    if (expected == received) {
        m_state = Complete;
    } else {
        m_state = ChecksumError;
        KLOG_ERROR(Log, "chksum error expected %x got %x", unsigned(expected), unsigned(received));
    }
}

void EcuMsg::updateStatus()
{
    KLOG_DEBUG(Log, ">updateStatus, buf len=%d:'%s'", int(m_buf.size()), m_buf.toHex(' ').constData());
    if (!checkTelLen(m_buf)) {
        KLOG_DEBUG(Log, " buf len < tel");
        m_state = Incomplete;
        return;
    }
    if (!checkTelStart(m_buf)) {
        KLOG_DEBUG(Log, "buf does not start with tel");
        m_state = EchoMismatch;
        return;
    }
    KLOG_DEBUG(Log, " start with tel: ok");
    if (m_kwp) {
        updateKwpStatus();
        return;
    }
    if (!canReadMsgLen(m_buf)) {
        KLOG_INFO(Log, " not enough data to read msg len");
        m_state = Incomplete;
        return;
    }
    const int l = getActualMsgLength(m_buf);
    if (m_telType == ME72) {
        KLOG_DEBUG(Log, " ME72 msg len=%x (%d)", unsigned(l), l);
        KLOG_INFO(Log, " ME72 msg total length: %d", int(m_tel.size()) + l + 5);
    } else {
        KLOG_DEBUG(Log, " MS4x msg len=%x (%d)", unsigned(l), l);
    }
    if (replyLength(m_buf) < 2) {
        // A length byte of 0 or 1 leaves no room for a checksum: no valid reply can follow.
        KLOG_ERROR(Log, "reply length %d leaves no checksum", replyLength(m_buf));
        m_state = ChecksumError;
        return;
    }
    if (!canReadFullMsg(m_buf)) {
        KLOG_INFO(Log, "not enough data to read full msg");
        m_state = Incomplete;
        return;
    }
    m_msg = extractMessage(m_buf);
    KLOG_INFO(Log, " Read msg: len %d,'%s'", int(m_msg.size()), m_msg.toHex(' ').constData());
    // The checksum is computed over every byte but the last and then compared with that last byte.
    judgeChecksum(getCheckSum(m_msg.left(m_msg.size() - 1)));
}

// ISO 14230: the format byte's low six bits count the data bytes (0: a length byte follows the
// header); with address bits set, target and source follow the format byte. The checksum is the
// byte sum of everything before it.
void EcuMsg::updateKwpStatus()
{
    const qsizetype t = m_tel.size();
    const qsizetype received = m_buf.size() - t;
    if (received < 1) {
        KLOG_INFO(Log, " not enough data to read msg len");
        m_state = Incomplete;
        return;
    }
    const quint8 format = byteAt(m_buf, t);
    // Example: format 0x82 has address bits set, giving a header of 3 and data of 2, so the total
    // is 3 + 2 + 1 = 6 bytes.
    const int header = (format & 0xC0) ? 3 : 1;
    int data = format & 0x3F;
    int total = header + data + 1;
    // Format 0x80: a length byte follows the 3-byte header, and a value of 4 gives 3 + 1 + 4 + 1 =
    // 9 bytes.
    if (data == 0) {
        if (received < header + 1) {
            KLOG_INFO(Log, " not enough data to read msg len");
            m_state = Incomplete;
            return;
        }
        data = byteAt(m_buf, t + header);
        total = header + 1 + data + 1;
    }
    KLOG_DEBUG(Log, " KWP msg len=%x (%d)", unsigned(total), total);
    if (received < total) {
        KLOG_INFO(Log, "not enough data to read full msg");
        m_state = Incomplete;
        return;
    }
    // Bytes past the total stay in the buffer but are not part of the message.
    m_msg = m_buf.mid(t, total);
    KLOG_INFO(Log, " Read msg: len %d,'%s'", int(m_msg.size()), m_msg.toHex(' ').constData());
    quint8 sum = 0;
    for (qsizetype i = 0; i + 1 < m_msg.size(); ++i)
        sum += byteAt(m_msg, i);
    judgeChecksum(sum);
}
