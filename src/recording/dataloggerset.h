#pragma once
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The logger presets: preset name -> list of entries, each a map of "ecu", "job" (job key) and "result".
class DataLoggerSet : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap loggingSets READ loggingSets WRITE setLoggingSets)
public:
    explicit DataLoggerSet(QObject *parent = nullptr) : QObject(parent) {}

    QVariantMap loggingSets() const { return m_loggingSets; }
    void setLoggingSets(const QVariantMap &sets) { m_loggingSets = sets; }

    // Empty for an absent name.
    QVariantList preset(const QString &name) const { return m_loggingSets.value(name).toList(); }
    void setPreset(const QString &name, const QVariantList &entries) { m_loggingSets.insert(name, entries); }
    bool removePreset(const QString &name) { return m_loggingSets.remove(name) > 0; }
    int presetCount() const { return int(m_loggingSets.size()); }
    bool hasPreset(const QString &name) const { return m_loggingSets.contains(name); }

    static QVariantMap entry(const QString &ecu, const QString &job, const QString &result);

private:
    QVariantMap m_loggingSets;
};
