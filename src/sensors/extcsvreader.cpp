/*
 * Publishes each 21-byte message handed to onDataRead as a job holding the bytes as one hex
 * result, pushed to the shared JobRingBuffer. start reopens the member port with the stored
 * settings; stop closes it and also runs from the destructor. Settings changed while open take
 * effect only at the next start.
 */
#include "sensors/extcsvreader.h"
#include "base/klog.h"
#include "jobs/jobringbuffer.h"
#include "sensors/aemdatahandler.h"
#include "sensors/serialsource.h"

#include <QDateTime>

namespace {
constexpr const char *Cat = "qextrunnerthread";
} // namespace

ExtCSVReader::ExtCSVReader(const QString &jobName, QObject *parent)
    : QObject(parent), m_port(this), m_jobName(jobName)
{
}

ExtCSVReader::~ExtCSVReader()
{
    stop();
}

void ExtCSVReader::onDataRead(const QByteArray &responseData)
{
    KLOG_DEBUG(Cat, "read msg: '%s'", responseData.toHex().constData());
    // Messages of any other size are logged above and dropped.
    if (responseData.size() != MessageBytes)
        return;
    CJob job;
    job.jobName = m_jobName.toUtf8();
    job.lastExecMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 built = QDateTime::currentMSecsSinceEpoch();
    job.addResult(AEMDataHandler::rawHexResult("RAWDATA_AS_HEX", responseData));
    job.execTimeMs = QDateTime::currentMSecsSinceEpoch() - built;
    JobRingBuffer::instance().push(JobPtr::create(std::move(job)), 0);
}

bool ExtCSVReader::start()
{
    // A port left open is closed first, so start always reopens it under the current settings.
    if (m_port.isOpen())
        m_port.close();
    m_port.setPortName(m_settings.portName);
    if (!m_port.open(QIODevice::ReadWrite)) {
        KLOG_ERROR(Cat, "ExtCsvReader: open port failed: '%s': %s", qUtf8Printable(m_settings.portName),
                   qUtf8Printable(m_port.errorString()));
        return false;
    }
    KLOG_DEBUG(Cat, "ExtCsvReader: open port OK");
    SerialSource::applyComSettings(m_port, m_settings, Cat);
    return true;
}

void ExtCSVReader::stop()
{
    if (m_port.isOpen())
        m_port.close();
}
