/*
 * Reads the "streaming" group of AppSettings into a StreamingSettings, trimming the host and
 * checking both ports, and builds the viewer page URL from the host, the viewer port and the tls
 * flag.
 */
#include "streaming/streamingsettings.h"

#include "base/appsettings.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

quint16 portValue(const QVariant &value, quint16 fallback)
{
    bool ok = false;
    const int port = value.toInt(&ok);
    // A value that is not a number, or is 0 or above 65535, gives the fallback. For example,
    // "70000" gives 5002 for the relay port, while "5003" gives 5003.
    return ok && port > 0 && port <= 65535 ? quint16(port) : fallback;
}

} // namespace

StreamingSettings StreamingSettings::fromSettings()
{
    const AppSettings &s = AppSettings::instance();
    const QString group = QStringLiteral("streaming");
    StreamingSettings settings;
    settings.host = s.value(group, QStringLiteral("host")).toString().trimmed();
    settings.relayPort = portValue(s.value(group, QStringLiteral("port"), 5002), 5002);
    settings.viewerPort = portValue(s.value(group, QStringLiteral("viewerPort"), 7593), 7593);
    settings.tls = s.value(group, QStringLiteral("tls"), true).toBool();
    return settings;
}

QString StreamingSettings::viewerUrl(const QString &clientId) const
{
    QUrl url;
    url.setScheme(tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host);
    url.setPort(viewerPort);
    url.setPath(QStringLiteral("/app/b.html"));
    QUrlQuery query;
    // The client id is percent-encoded before it goes into the query, so the whole id stays the
    // single value of "url".
    query.addQueryItem(QStringLiteral("url"), QString::fromUtf8(QUrl::toPercentEncoding(clientId)));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}
