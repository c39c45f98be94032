/*
 * Stateless checks used by the network servers: recognising loopback hosts, comparing tokens in
 * length-dependent time, finding the token a client sent, judging a browser Origin and making new
 * tokens. originAllowed relies on isLoopbackHost for its loopback case.
 */
#include "remote/remoteaccesspolicy.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

namespace RemoteAccessPolicy {

bool isLoopbackHost(const QString &host)
{
    QString h = host.trimmed();
    // Strips the brackets of an IPv6 literal as it appears in URLs, so "[::1]" is read as "::1".
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    if (!address.setAddress(h))
        return false;
    if (address.isLoopback())
        return true;
    bool ok = false;
    const QHostAddress v4(address.toIPv4Address(&ok));
    return ok && v4.isLoopback();
}

bool tokensEqual(const QByteArray &given, const QByteArray &expected)
{
    // Without a configured token nothing matches, not even an empty one given.
    if (expected.isEmpty())
        return false;
    // Walks the expected token whatever was given, so the time tells nothing of the contents.
    unsigned diff = unsigned(given.size() ^ expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given.at(i) : 0;
        diff |= unsigned(static_cast<unsigned char>(g) ^ static_cast<unsigned char>(expected.at(i)));
    }
    return diff == 0;
}

QByteArray tokenFromRequest(const QUrl &url, const QByteArray &authorizationHeader)
{
    const QByteArray header = authorizationHeader.trimmed();
    static const QByteArray bearer("bearer ");
    // The prefix is matched in any letter case and must be followed by at least one byte, so a
    // bare "Bearer " falls through to the query. The header wins over the query.
    if (header.size() > bearer.size() && header.left(bearer.size()).toLower() == bearer)
        return header.mid(bearer.size()).trimmed();
    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("token")))
        return query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
    return {};
}

namespace {
QString normalisedOrigin(QString origin)
{
    origin = origin.trimmed();
    while (origin.endsWith(QLatin1Char('/')))
        origin.chop(1);
    return origin.toLower();
}
} // namespace

bool originAllowed(const QString &origin, const QStringList &allowedOrigins)
{
    if (origin.isEmpty())
        return true;
    const QUrl url(origin, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Loopback pages pass on any port without being listed.
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
        isLoopbackHost(url.host()))
        return true;
    const QString wanted = normalisedOrigin(origin);
    for (const QString &allowed : allowedOrigins)
        if (!allowed.trimmed().isEmpty() && normalisedOrigin(allowed) == wanted)
            return true;
    return false;
}

QStringList splitOrigins(const QVariant &setting)
{
    // A list is joined first, so ["a,b", "c"] gives a, b and c.
    const QString joined = setting.typeId() == QMetaType::QStringList
                               ? setting.toStringList().join(QLatin1Char(','))
                               : setting.toString();
    QStringList out;
    for (const QString &part :
         joined.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts))
        out << part;
    return out;
}

QString newToken()
{
    quint32 words[8];
    // Eight 32-bit words make 32 bytes; their byte order does not matter, since every bit is
    // random.
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

} // namespace RemoteAccessPolicy
