/*
 * Helpers shared by the serial readers: applying line settings once a port is open, shortening
 * bytes for log lines, and publishing the one failure job, code 349, of a source whose port would
 * not open.
 */
#include "sensors/serialsource.h"
#include "base/klog.h"
#include "jobs/jobringbuffer.h"

#include <QDateTime>
#include <QSerialPort>

void SerialSource::applyComSettings(QSerialPort &port, const ComSettings &settings, const char *category)
{
    // Called once per open: the category's logger is looked up here.
    const log4cplus::Logger log = log4cplus::Logger::getInstance(LOG4CPLUS_C_STR_TO_TSTRING(category));
    // Each setter is checked on its own, so one refusal does not skip the settings after it.
    if (!port.setBaudRate(settings.baudRate))
        LOG4CPLUS_WARN_FMT(log, "setBaudRate(%d) refused: %s", settings.baudRate,
                           qUtf8Printable(port.errorString()));
    if (!port.setDataBits(QSerialPort::DataBits(settings.dataBits)))
        LOG4CPLUS_WARN_FMT(log, "setDataBits(%d) refused", settings.dataBits);
    if (!port.setParity(QSerialPort::Parity(settings.parity)))
        LOG4CPLUS_WARN_FMT(log, "setParity(%d) refused", settings.parity);
    if (!port.setStopBits(QSerialPort::StopBits(settings.stopBits)))
        LOG4CPLUS_WARN_FMT(log, "setStopBits(%d) refused", settings.stopBits);
    if (!port.setFlowControl(QSerialPort::FlowControl(settings.flowControl)))
        LOG4CPLUS_WARN_FMT(log, "setFlowControl(%d) refused", settings.flowControl);
    // A refused setter leaves an error on the port; clearing it keeps later error checks from
    // reporting it.
    port.clearError();
    port.flush();
}

QByteArray SerialSource::hexForLog(QByteArrayView bytes)
{
    constexpr qsizetype shown = 64;
    // For 100 bytes, the first 64 become 128 hex characters and "..." is appended.
    QByteArray hex = bytes.first(qMin(bytes.size(), shown)).toByteArray().toHex();
    if (bytes.size() > shown)
        hex += "...";
    return hex;
}

void SerialSource::publishOpenFailure(const QByteArray &ecu, const QByteArray &jobName,
                                      const QByteArray &errorText)
{
    CJob job(ecu, jobName);
    // Stamped with the current time, so the failure job records when the open failed.
    job.lastExecMs = QDateTime::currentMSecsSinceEpoch();
    job.errorText = errorText;
    JobRingBuffer::instance().push(JobPtr::create(std::move(job)), OpenFailedCode);
}
