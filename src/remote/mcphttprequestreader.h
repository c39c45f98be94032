#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>

// One HTTP/1.x request as read from a connection. Header names are lower-cased; values keep
// their bytes apart from the blanks after the colon (a token compare must see a trailing blank).
struct McpHttpRequest
{
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that (lower-case) name; null when absent.
    QByteArray header(const QByteArray &lowerName) const;
    bool hasHeader(const QByteArray &lowerName) const;
    // HTTP/1.1 unless "Connection: close"; HTTP/1.0 only with "Connection: keep-alive".
    bool keepAlive() const;
};

// Reads HTTP/1.x requests from the bytes of one connection, one after another, within bounds:
// the request line and headers at most MaxHeaderBytes (431), a body at most MaxBodyBytes (413),
// a body only by Content-Length (chunked bodies: 501). Knows no socket.
class McpHttpRequestReader
{
public:
    static constexpr qsizetype MaxHeaderBytes = 16 * 1024;
    static constexpr qsizetype MaxBodyBytes = 1024 * 1024;

    enum class Status
    {
        NeedMore,
        Ready,
        Error
    };

    // Appends bytes and reads as far as they go.
    Status feed(const QByteArray &bytes);
    // Reads on from the bytes already held (after take).
    Status poll();
    // The request that made the status Ready; its bytes leave the buffer.
    McpHttpRequest take();

    // Set with Error: the status code to answer (400, 413, 431, 501, 505) and a short reason.
    int errorStatus() const { return m_errorStatus; }
    QByteArray errorText() const { return m_errorText; }
    // Part of a request is buffered.
    bool started() const;
    // Headers read, body still due, and the client waits for "100 Continue".
    bool wantsContinue() const;
    void continueSent() { m_continueSent = true; }
    qsizetype buffered() const { return m_buffer.size(); }

private:
    Status fail(int status, const char *text);
    Status parseHead(qsizetype headEnd);

    QByteArray m_buffer;
    McpHttpRequest m_request;
    bool m_haveHead = false;
    qsizetype m_headBytes = 0;
    qsizetype m_bodyLength = 0;
    bool m_ready = false;
    bool m_continueSent = false;
    int m_errorStatus = 0;
    QByteArray m_errorText;
};
