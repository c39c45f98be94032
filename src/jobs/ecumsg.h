#pragma once
#include <QByteArray>

// Frames one raw serial exchange: the cable echoes the request, then the ECU answers. Fed the bytes
// read from the port, it checks the echo, finds the reply by its length and checks its checksum.
// It only judges bytes; the runner owns the port and the waits.
class EcuMsg
{
public:
    enum State : int
    {
        EchoMismatch = 0,
        Complete = 1,
        ChecksumError = 2,
        Incomplete = 3,
    };
    // ME72: requests beginning B8 12 F1, length byte at reply offset 3. MS4x: every other request,
    // length byte at reply offset 1 counting the whole reply.
    enum TelType : int
    {
        ME72 = 0,
        MS4x = 1,
    };
    // Longest reply any framing can announce (a 255 length byte plus header and checksum); bytes
    // beyond echo plus this bound are dropped, so an endless stream cannot grow the buffer.
    static constexpr int MaxReplyBytes = 260;

    EcuMsg();

    // XOR of all bytes; 0 for none.
    static quint8 calcCheckSum(const QByteArray &bytes);
    // The two ECUs that speak KWP 2000 at 115200 baud (name compared in upper case).
    static bool isFastEcu(const QByteArray &ecuName);
    // Two hexadecimal digits per byte, other characters skipped; a lone last digit is a byte of its own.
    static QByteArray decodeTelegramText(const QByteArray &text);
    // The request as written to the port, checksum appended: for the fast ECUs the format byte is
    // set from the length and the checksum is the byte sum, for the others the XOR. Empty when the
    // text holds no hexadecimal digit.
    static QByteArray buildTelegram(const QByteArray &ecuName, const QByteArray &telegramText);

    void clear();
    // The request as sent. kwp: the reply is framed by its ISO 14230 format byte and carries a
    // byte-sum checksum (the fast ECUs), instead of the ME72/MS4x length byte and XOR.
    void setTelegram(const QByteArray &telegram, bool kwp = false);
    void addData(const QByteArray &data);

    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    bool hasErrors() const { return m_state == EchoMismatch || m_state == ChecksumError; }
    QByteArray getMessage() const { return m_msg; }
    int bufLength() const { return int(m_buf.size()); }
    int telType() const { return m_telType; }
    bool isKwp() const { return m_kwp; }
    // The buffer holds echo plus the longest possible reply: reading more cannot help.
    bool isFull() const { return room() <= 0; }
    // Bytes the buffer still takes.
    qsizetype room() const { return m_tel.size() + MaxReplyBytes - m_buf.size(); }

private:
    void updateStatus();
    void updateKwpStatus();
    bool checkTelLen(const QByteArray &buf) const;
    bool checkTelStart(const QByteArray &buf) const;
    bool canReadMsgLen(const QByteArray &buf) const;
    bool canReadFullMsg(const QByteArray &buf) const;
    int getActualMsgLength(const QByteArray &buf) const;
    int replyLength(const QByteArray &buf) const;
    QByteArray extractMessage(const QByteArray &buf) const;
    static quint8 getCheckSum(const QByteArray &bytes) { return calcCheckSum(bytes); }
    void judgeChecksum(quint8 expected);

    QByteArray m_buf;
    QByteArray m_tel;
    int m_state = Incomplete;
    QByteArray m_msg;
    int m_telType = -1; // no telegram yet
    bool m_kwp = false;
};
