#pragma once
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

// ECU names of the external sensor sources; jobs on these pseudo-ECUs never go to EDIABAS.
// The sensor manager removes a name when the last source of that ECU has stopped.
class ExternalSourceRegistry : public QObject
{
    Q_OBJECT
public:
    // Created on first call; safe from any thread.
    static ExternalSourceRegistry *instance();

    // An empty name is ignored.
    void registerSource(const QString &name);
    void unregisterSource(const QString &name);
    // The ECU name as a job carries it (UTF-8).
    bool contains(const QByteArray &ecu) const;
    bool contains(const QString &ecu) const;
    bool contains(const char *ecu) const { return contains(QByteArray(ecu)); }
    QStringList names() const;

private:
    ExternalSourceRegistry() = default;

    mutable QMutex m_mutex;
    QSet<QString> m_names;
};
