#pragma once
// Publishes every finished INPA job (Real or Simulator) into the finished-job ring as a CJob,
// in the shape the job runner gives EDIABAS jobs, filtered by the settings group "inpa.bridge".
// One bridge per started script, owned by the INPA worker on its thread.
#include "inpaengine/jobresultcollector.h"

#include <QString>
#include <QStringList>

struct InpaBridgeConfig
{
    bool enabled = true;
    bool whitelistMode = false;
    QStringList jobFilter;
    bool includeJobStatus = false;
    QString sourceComment = QStringLiteral("source=INPA");
};

class CJobResult;

class InpaRingBridge : public Inpa::IJobObserver
{
public:
    explicit InpaRingBridge(const InpaBridgeConfig &config);
    ~InpaRingBridge() override;

    // A snapshot of "inpa.bridge" (GUI thread, at every script start).
    static InpaBridgeConfig loadConfig();
    // A record's result as the job runner would have made it (exposed for tests).
    static CJobResult toJobResult(const Inpa::ResultRecord &record);

    void onJob(const Inpa::EcuJobRecord &record) override;

    const InpaBridgeConfig &config() const { return m_config; }

    // "Simulator" or "Real"; set by the worker right after construction.
    QString modeLabel;

private:
    InpaBridgeConfig m_config;
};
