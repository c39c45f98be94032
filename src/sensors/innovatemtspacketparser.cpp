/*
 * Turns the Innovate MTS byte stream into packets with a state machine. State 0 hunts for a
 * header, and state 1 reads the second header byte with the word count. States 3 to 8 read data
 * words: aux words, a lambda header and its value, and an LM-1 block's scaled value. States 9 and
 * 10 read a reply's code word, and state 2 reads its bytes. idle starts an MTS or bare LM-1
 * packet, abort drops the current one and retries the byte as a header, and endDataPacket finishes
 * a data packet. m_bytesLeft counts the bytes still due, and feedByte returns true only when
 * m_packet holds a complete packet.
 */
#include "sensors/innovatemtspacketparser.h"

namespace {

constexpr bool isHeader(quint8 b)
{
    // An MTS header byte has bits 7, 5 and 1 set; its bit 0 is the word count's top bit and bit 4
    // is the data/reply flag.
    return (b & 0xA2) == 0xA2;
}

constexpr bool isLm1Header(quint8 b)
{
    // Bit 7 set with bits 5 and 1 clear marks an LM-1 header, which the MTS header test above
    // rejects.
    return (b & 0xA2) == 0x80;
}

constexpr bool isLambdaHeader(quint8 b)
{
    // A lambda header has bit 7 clear, bit 6 set, bit 5 clear and bit 1 set, so neither header
    // test above accepts it.
    return (b & 0xE2) == 0x42;
}

constexpr quint16 word13(quint8 high, quint8 low)
{
    // Joins 6 bits of the high byte and 7 of the low byte; e.g. high 0x01 and low 0x05 give 128 +
    // 5 = 133.
    return quint16(((high & 0x3F) << 7) + (low & 0x7F));
}

// Longest reply: its code word and 256 bytes.
constexpr int MaxReplyWords = 1 + InnovateMTSPacket::MaxReplyBytes / 2;

} // namespace

// Only the first channelCount entries are written for the new packet, so values and lm1Block are
// left as they are; replyLength is reset when a reply's code word is read.
void InnovateMTSPacketParser::reset()
{
    for (InnovateMTSChannel &channel : m_packet.channels) {
        channel.function = InnovateMTSChannel::UnusedFunction;
        channel.afrMultiplier = -1;
    }
    m_packet.lm1ScaledValue = -1.0f;
    m_packet.afrMultiplier = -1;
    m_packet.channelCount = 0;
}

bool InnovateMTSPacketParser::idle(quint8 b)
{
    // Keeps the previous idle byte in the top half; the bare LM-1 test below needs its bit 7
    // clear, and the end of a packet zeroes this history so a header right after it counts.
    m_lastTwoBytes = quint16((m_lastTwoBytes << 8) | b);
    m_packet.replyCode = 0;
    if (isHeader(b)) {
        reset();
        m_savedByte = b;
        // The header's bit 0 is the word count's eighth bit, so this is 128 or 0, later added to
        // the next byte's seven bits.
        m_bytesLeft = quint16((b & 1) << 7);
        m_isLm1Packet = false;
        m_lm1WordsLeft = 0;
        m_state = 1;
    } else if (isLm1Header(b) && !(m_lastTwoBytes & 0x8000)) {
        // A bare LM-1 packet: one block of eight words, this byte the first.
        reset();
        m_savedByte = b;
        // Sixteen bytes make the block's eight words; this byte is the first, and the next byte is
        // the header's second byte (state 4).
        m_bytesLeft = 15;
        m_isLm1Packet = true;
        m_lm1WordsLeft = 6;
        m_state = 4;
    }
    return false;
}

bool InnovateMTSPacketParser::abort(quint8 b)
{
    ++m_aborts;
    m_state = 0;
    m_lm1SkipCount = 0;
    m_lambdaEndSkipCount = 0;
    if (isHeader(b))
        return idle(b);
    return false;
}

bool InnovateMTSPacketParser::endDataPacket()
{
    m_lastTwoBytes = 0;
    m_state = 0;
    // The first bare LM-1 packet since start or the last abort is swallowed; later ones are
    // reported, as only abort clears the count.
    if (m_isLm1Packet && m_lm1SkipCount == 0) {
        m_lm1SkipCount = 1;
        return false;
    }
    return true;
}

bool InnovateMTSPacketParser::feedByte(quint8 b)
{
    if (m_state == 0)
        return idle(b);
    if (m_state >= 2) {
        // A packet that runs past its length (an LM-1 block cut by the packet's end).
        if (m_bytesLeft == 0)
            return abort(b);
        --m_bytesLeft;
    }
    InnovateMTSChannel *channels = m_packet.channels.data();
    const int index = m_packet.channelCount;
    switch (m_state) {
    case 1: {
        if (!(b & 0x80))
            return abort(b);
        m_packet.replyCode = 0;
        // E.g. header 0xB3 (bit 0 set) gave 128, and a second byte 0x85 adds 5: 133 words, so 266
        // bytes.
        const int words = (b & 0x7F) + m_bytesLeft;
        if (words == 0) {
            // An empty packet ends at its header.
            m_lastTwoBytes = 0;
            m_state = 0;
            return false;
        }
        const bool data = m_savedByte & 0x10;
        // A reply longer than its code word plus 256 bytes cannot be stored.
        if (!data && words > MaxReplyWords)
            return abort(b);
        // State 1 does not count down, so every byte of the words is still ahead.
        m_bytesLeft = quint16(words * 2);
        m_state = data ? 3 : 9;
        return false;
    }
    case 2:
        if (m_packet.replyLength >= InnovateMTSPacket::MaxReplyBytes)
            return abort(b);
        m_packet.replyData[m_packet.replyLength++] = b;
        if (m_bytesLeft != 0)
            return false;
        m_lastTwoBytes = 0;
        m_state = 0;
        return true;
    case 3:
        // The count starts even, so an odd count after the decrement means this is a word's high
        // byte.
        if (m_bytesLeft & 1) {
            m_savedByte = b;
            // A lambda or LM-1 header word goes to states 4 to 8; any other byte with bit 7 set
            // aborts, and one with it clear waits for its low byte.
            if (isLm1Header(b) || isLambdaHeader(b))
                m_state = 4;
            else if (b & 0x80)
                return abort(b);
        } else {
            if ((b & 0x80) || index >= InnovateMTSPacket::MaxChannels)
                return abort(b);
            InnovateMTSChannel &channel = channels[index];
            channel.value = word13(m_savedByte, b);
            // Aux words after an LM-1 header's lambda word belong to its block while
            // m_lm1WordsLeft is not zero.
            channel.lm1Block = m_lm1WordsLeft != 0 ? 1 : 0;
            if (m_lm1WordsLeft != 0)
                --m_lm1WordsLeft;
            channel.function = InnovateMTSChannel::AuxFunction;
            channel.afrMultiplier = -1;
            m_packet.channelCount = index + 1;
        }
        return m_bytesLeft == 0 ? endDataPacket() : false;
    case 4: {
        if ((b & 0x80) || index >= InnovateMTSPacket::MaxChannels)
            return abort(b);
        // Header bit 0 is the multiplier's eighth bit: a saved 0x43 and b 0x13 give 19 + 128 =
        // 147.
        const qint16 multiplier = qint16((b & 0x7F) + ((m_savedByte & 1) ? 0x80 : 0));
        channels[index].function = quint8((m_savedByte >> 2) & 0x07);
        channels[index].afrMultiplier = multiplier;
        if (m_packet.afrMultiplier == -1)
            m_packet.afrMultiplier = multiplier;
        // Six counts an LM-1 block's lambda word and its five aux words; the scaled word between
        // them is not counted.
        m_lm1WordsLeft = isLm1Header(m_savedByte) ? 6 : 0;
        m_state = 5;
        return false;
    }
    case 5:
    case 7:
        if (b & 0x80)
            return abort(b);
        m_savedByte = b;
        // State 5 goes to 6 for a lambda word's low byte, and state 7 goes to 8 for the LM-1
        // scaled word's low byte.
        m_state = m_state + 1;
        return false;
    case 6: {
        if (b & 0x80)
            return abort(b);
        InnovateMTSChannel &channel = channels[index];
        channel.value = word13(m_savedByte, b);
        m_packet.channelCount = index + 1;
        // In an LM-1 block the lambda word is followed by its scaled word (states 7 and 8) before
        // any aux word.
        if (m_isLm1Packet || m_lm1WordsLeft != 0) {
            channel.lm1Block = 1;
            if (m_lm1WordsLeft != 0)
                --m_lm1WordsLeft;
            m_state = 7;
            return false;
        }
        channel.lm1Block = 0;
        if (m_bytesLeft != 0) {
            m_state = 3;
            return false;
        }
        // A packet ending in its lambda word: the first one is swallowed.
        m_state = 0;
        // With a limit of 2, the first such packet since start or the last abort returns false,
        // and every later one returns true.
        if (m_lambdaEndSkipCount >= LambdaEndSkipLimit - 1)
            return true;
        ++m_lambdaEndSkipCount;
        return false;
    }
    case 8: {
        if (b & 0x80)
            return abort(b);
        // Ten bits of value and a 3-bit factor: a saved 0x0A and b 0x00 give v 256 and m 1, so 256
        // * 1 * 5 / 1023, about 1.25.
        const int v = ((m_savedByte & 0x07) << 7) + (b & 0x7F);
        const int m = (m_savedByte >> 3) & 0x07;
        m_packet.lm1ScaledValue = float(v) * float(m) * 5.0f / 1023.0f;
        m_state = 3;
        return false;
    }
    case 9:
        // The first byte's bit 0 becomes the code's bit 7, and the second byte adds the other
        // seven bits.
        m_packet.replyCode = quint8((b & 1) << 7);
        m_state = 10;
        return false;
    case 10:
        m_packet.replyCode = quint8(m_packet.replyCode | (b & 0x7F));
        m_packet.replyLength = 0;
        // Code 0 stands for a data packet, so a reply carrying it is malformed.
        if (m_packet.replyCode == 0)
            return abort(b);
        if (m_bytesLeft != 0) {
            m_state = 2;
            return false;
        }
        // A reply of its code word only.
        m_lastTwoBytes = 0;
        m_state = 0;
        return true;
    default:
        return abort(b);
    }
}
