#pragma once
#include <QString>

// Where the streaming relay is (group "streaming"): one host serves the relay and the viewer page.
struct StreamingSettings
{
    QString host;
    quint16 relayPort = 5002;
    quint16 viewerPort = 7593;
    // Plain TCP only when switched off on purpose: the lines carry vehicle data.
    bool tls = true;

    bool configured() const { return !host.isEmpty(); }
    // host, port, viewerPort, tls.
    static StreamingSettings fromSettings();
    // The viewer page for a client id, the id as one properly encoded query item.
    QString viewerUrl(const QString &clientId) const;
};
