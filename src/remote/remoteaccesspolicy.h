#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

class QUrl;

// Who may talk to the program's network servers: only this machine, unless the user binds another
// address and sets a token; browsers only from pages of this machine or of origins the user listed.
namespace RemoteAccessPolicy {

// 127.0.0.0/8, ::1, ::ffff:127.x and "localhost" (any letter case).
bool isLoopbackHost(const QString &host);

// Compares in time that depends on the lengths only, never on where the texts differ.
bool tokensEqual(const QByteArray &given, const QByteArray &expected);

// The token a client sent: "Authorization: Bearer <token>" or else the query item "token".
QByteArray tokenFromRequest(const QUrl &url, const QByteArray &authorizationHeader);

// A missing Origin is a program, not a web page, and passes. A present one must be http or https
// on a loopback host, or equal (letter case and a trailing slash aside) one of the allowed.
bool originAllowed(const QString &origin, const QStringList &allowedOrigins);

// "a, b c" or a list: entries split at commas and blanks.
QStringList splitOrigins(const QVariant &setting);

// 32 random bytes (256 bits) as 64 lower-case hex digits.
QString newToken();

} // namespace RemoteAccessPolicy
