/*
 * Reads HTTP/1.x requests from a byte stream a piece at a time. feed() appends bytes; poll() drops
 * blank lines, waits for the CR LF CR LF that ends the head, passes the head to parseHead() and
 * then waits until Content-Length body bytes are buffered. parseHead() checks the request line,
 * the header names and values and Content-Length, and fills m_request and the head and body
 * lengths. take() removes one request's bytes and keeps later pipelined bytes for the next poll().
 * Errors stick: once set, feed() and poll() keep returning Error.
 */
#include "remote/mcphttprequestreader.h"

namespace {

// The token characters of HTTP, used to check methods and header names.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(const QByteArray &s)
{
    if (s.isEmpty())
        return false;
    for (char c : s)
        if (!isTokenChar(c))
            return false;
    return true;
}

// Control bytes other than tab, and DEL, count; bytes from 0x80 upward pass because of the
// unsigned cast.
bool hasControl(const QByteArray &s)
{
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F)
            return true;
    }
    return false;
}

} // namespace

QByteArray McpHttpRequest::header(const QByteArray &lowerName) const
{
    for (const auto &h : headers)
        if (h.first == lowerName)
            return h.second;
    return {};
}

bool McpHttpRequest::hasHeader(const QByteArray &lowerName) const
{
    for (const auto &h : headers)
        if (h.first == lowerName)
            return true;
    return false;
}

bool McpHttpRequest::keepAlive() const
{
    // HTTP/1.0 keeps the connection only when the value is exactly keep-alive, in any case.
    const QByteArray connection = header("connection").trimmed().toLower();
    if (version == "HTTP/1.0")
        return connection == "keep-alive";
    // HTTP/1.1 stays open unless the trimmed value, or one of its comma-separated parts, is
    // exactly close.
    return !connection.split(',').contains("close") && connection.trimmed() != "close";
}

McpHttpRequestReader::Status McpHttpRequestReader::fail(int status, const char *text)
{
    m_errorStatus = status;
    m_errorText = text;
    return Status::Error;
}

bool McpHttpRequestReader::started() const
{
    return m_haveHead || !m_buffer.isEmpty();
}

bool McpHttpRequestReader::wantsContinue() const
{
    // Only a pending body of at least one byte calls for 100 Continue, and continueSent() makes
    // this false so it goes out once per request.
    return m_haveHead && !m_ready && !m_continueSent && m_bodyLength > 0 &&
           m_request.header("expect").trimmed().toLower() == "100-continue";
}

McpHttpRequestReader::Status McpHttpRequestReader::feed(const QByteArray &bytes)
{
    // After an error, new bytes are not even buffered.
    if (m_errorStatus)
        return Status::Error;
    m_buffer.append(bytes);
    return poll();
}

McpHttpRequestReader::Status McpHttpRequestReader::parseHead(qsizetype headEnd)
{
    // headEnd is two past the first CR of the closing CR LF CR LF, so left(headEnd - 1) keeps that
    // CR and every line split on LF must end in CR. For "GET / HTTP/1.1\r\n\r\n", poll finds 14
    // and passes 16, and the only line is "GET / HTTP/1.1\r".
    const QList<QByteArray> lines = m_buffer.left(headEnd - 1).split('\n');
    QList<QByteArray> clean;
    for (const QByteArray &line : lines) {
        if (!line.endsWith('\r'))
            return fail(400, "line not ended by CR LF");
        clean.append(line.chopped(1));
    }
    const QList<QByteArray> parts = clean.first().split(' ');
    // The request line must split on single spaces into exactly three parts, so a double space
    // leaves an empty part and is refused.
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty() || hasControl(parts[1]))
        return fail(400, "malformed request line");
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")
        return fail(parts[2].startsWith("HTTP/") ? 505 : 400, "unsupported HTTP version");
    m_request = McpHttpRequest();
    m_request.method = parts[0];
    m_request.target = parts[1];
    m_request.version = parts[2];
    for (qsizetype i = 1; i < clean.size(); ++i) {
        const QByteArray &line = clean[i];
        const qsizetype colon = line.indexOf(':');
        // Rejects both a missing colon and an empty name.
        if (colon <= 0)
            return fail(400, "malformed header line");
        const QByteArray name = line.left(colon);
        if (!isToken(name))
            return fail(400, "malformed header name");
        QByteArray value = line.mid(colon + 1);
        if (hasControl(value))
            return fail(400, "control character in header");
        qsizetype start = 0;
        while (start < value.size() && (value[start] == ' ' || value[start] == '\t'))
            ++start;
        m_request.headers.append({name.toLower(), value.mid(start)});
    }
    // Any Transfer-Encoding gets 501, so a body is framed only by Content-Length.
    if (m_request.hasHeader("transfer-encoding"))
        return fail(501, "transfer codings are not supported");
    qint64 length = 0;
    bool haveLength = false;
    for (const auto &h : m_request.headers) {
        if (h.first != "content-length")
            continue;
        const QByteArray text = h.second.trimmed();
        // Eighteen digits always fit in a qint64, so toLongLong cannot overflow; a longer value
        // gets 413.
        if (text.isEmpty() || text.size() > 18)
            return fail(text.size() > 18 ? 413 : 400, "bad Content-Length");
        for (char c : text)
            if (c < '0' || c > '9')
                return fail(400, "bad Content-Length");
        const qint64 v = text.toLongLong();
        // Repeated Content-Length headers pass only with equal values: 10 and 010 agree, while 10
        // and 11 give 400.
        if (haveLength && v != length)
            return fail(400, "conflicting Content-Length");
        length = v;
        haveLength = true;
    }
    if (length > MaxBodyBytes)
        return fail(413, "body too large");
    m_bodyLength = qsizetype(length);
    // The body starts here: 16 + 2 = 18 in the example above, the full length of that head.
    m_headBytes = headEnd + 2; // the empty line's CR LF
    m_haveHead = true;
    m_continueSent = false;
    return Status::NeedMore;
}

McpHttpRequestReader::Status McpHttpRequestReader::poll()
{
    if (m_errorStatus)
        return Status::Error;
    if (m_ready)
        return Status::Ready;
    if (!m_haveHead) {
        // Blank lines before a request line are allowed.
        qsizetype skip = 0;
        // Only whole CR LF pairs are skipped; a lone CR or LF stays and later fails the line
        // checks.
        while (skip + 1 < m_buffer.size() && m_buffer[skip] == '\r' && m_buffer[skip + 1] == '\n')
            skip += 2;
        if (skip)
            m_buffer.remove(0, skip);
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > MaxHeaderBytes)
                return fail(431, "request header too large");
            return Status::NeedMore;
        }
        // The head, including its closing CR LF CR LF, must fit in MaxHeaderBytes; the check above
        // catches a head that never ends.
        if (end + 4 > MaxHeaderBytes)
            return fail(431, "request header too large");
        if (parseHead(end + 2) == Status::Error)
            return Status::Error;
    }
    // Without Content-Length the body length is 0, so the request is ready as soon as its head is.
    if (m_buffer.size() - m_headBytes < m_bodyLength)
        return Status::NeedMore;
    m_request.body = m_buffer.mid(m_headBytes, m_bodyLength);
    m_ready = true;
    return Status::Ready;
}

McpHttpRequest McpHttpRequestReader::take()
{
    McpHttpRequest request = std::move(m_request);
    // Removes only this request's bytes, so a following pipelined request stays buffered for
    // poll().
    m_buffer.remove(0, m_headBytes + m_bodyLength);
    m_request = McpHttpRequest();
    m_haveHead = false;
    m_ready = false;
    m_headBytes = 0;
    m_bodyLength = 0;
    m_continueSent = false;
    return request;
}
