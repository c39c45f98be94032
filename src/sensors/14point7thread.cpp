/*
 * Connects a Q14Point7Reader to the finished-job ring. The constructor reads the timing and
 * lambda-to-AFR settings, passes the timings to the reader and connects its signals. Each answer
 * the reader reports arrives in onDataRead, which decodes it with Q14Point7Decoder into one job
 * and pushes that job into JobRingBuffer. The dataRead connection is direct, so decoding runs on
 * whichever thread the reader emits from. onTimingSettingsChanged can retune the data pause and
 * read timeout while the reader runs, and a port that fails to open becomes a failure job through
 * onReaderError.
 */
#include "sensors/14point7thread.h"
#include "base/appsettings.h"
#include "base/klog.h"
#include "jobs/jobringbuffer.h"
#include "sensors/q14point7decoder.h"
#include "sensors/serialsource.h"

#include <QDateTime>

#include <cmath>

namespace {
constexpr const char *Cat = "qextrunnerthread";
const QString Group = QStringLiteral("14point7");
} // namespace

Q14Point7Thread::Q14Point7Thread(const QString &jobName, QObject *parent)
    : QObject(parent), m_jobName(jobName), m_reader(this)
{
    KLOG_DEBUG(Cat, "Q14Point7 started");
    qRegisterMetaType<Q14point7TimingSettings>("Q14point7TimingSettings");
    // Direct connection: onDataRead runs synchronously inside the reader's emit, on the emitting
    // thread, not queued to this object's thread.
    connect(&m_reader, &Q14Point7Reader::dataRead, this, &Q14Point7Thread::onDataRead, Qt::DirectConnection);
    connect(&m_reader, &Q14Point7Reader::error, this, &Q14Point7Thread::onReaderError);
    connect(&m_reader, &Q14Point7Reader::noAnswer, this, &Q14Point7Thread::noAnswer);
    connect(&m_reader, &Q14Point7Reader::answering, this, &Q14Point7Thread::answering);
    ComSettings settings = m_reader.comSettings();
    // COM1 is only a starting value; the owner can replace the whole ComSettings through
    // setComSettings before start.
    settings.portName = QStringLiteral("COM1");
    m_reader.setComSettings(settings);
    m_reader.setupDefaultComSettings();

    AppSettings &app = AppSettings::instance();
    m_initPause = app.value(Group, QStringLiteral("pause_init"), 100).toInt();
    KLOG_DEBUG(Cat, "pause between init bytes:%d", m_initPause);
    m_dataPause = app.value(Group, QStringLiteral("pause_data"), 40).toInt();
    KLOG_DEBUG(Cat, "pause between data request:%d", m_dataPause);
    m_readTimeout = app.value(Group, QStringLiteral("read_timeout"), 40).toInt();
    KLOG_DEBUG(Cat, "read timeout:%d", m_readTimeout);
    bool ok = false;
    m_lambda2afr = app.value(Group, QStringLiteral("lambda2afr"), 14.7).toDouble(&ok);
    // A stored value that is not a number, or is infinite or NaN, falls back to 14.7, so the
    // factor handed to the decoder is always finite.
    if (!ok || !std::isfinite(m_lambda2afr))
        m_lambda2afr = 14.7;
    KLOG_DEBUG(Cat, "lambda2afr conversion:%f", m_lambda2afr);
    m_reader.setInitPause(m_initPause);
    m_reader.setDataPause(m_dataPause);
    m_reader.setReadTimeout(m_readTimeout);
}

Q14Point7Thread::~Q14Point7Thread()
{
    KLOG_DEBUG(Cat, "~Q14Point7()");
}

bool Q14Point7Thread::start()
{
    return m_reader.start();
}

void Q14Point7Thread::stop()
{
    m_reader.stop();
}

// Only the data pause and read timeout change at run time; the init pause keeps the value the
// constructor read.
void Q14Point7Thread::onTimingSettingsChanged(Q14point7TimingSettings settings)
{
    KLOG_DEBUG(Cat, "Timingsettings changed: dataPause:%d, readTimeout:%d", settings.dataPause,
               settings.readTimeout);
    m_dataPause = settings.dataPause;
    m_readTimeout = settings.readTimeout;
    m_reader.setDataPause(settings.dataPause);
    m_reader.setReadTimeout(settings.readTimeout);
}

// The port did not open: one failure job, so the plot window says so.
void Q14Point7Thread::onReaderError(const QString &message)
{
    SerialSource::publishOpenFailure(EcuName, m_jobName.toUtf8(), message.toUtf8());
}

CJobResult Q14Point7Thread::getAFR(const QByteArray &message) const
{
    const CJobResult result = Q14Point7Decoder::afr(message, m_lambda2afr);
    KLOG_TRACE(Cat, "AFR bytes converted to float:%3.3f AFR actual:%4.2f",
               double(Q14Point7Decoder::pumpValue(message)), result.realValue);
    return result;
}

CJobResult Q14Point7Thread::getBoost(const QByteArray &message)
{
    return Q14Point7Decoder::boost(message);
}

void Q14Point7Thread::onDataRead(const QByteArray &responseData)
{
    KLOG_DEBUG(Cat, "read msg: '%s'", responseData.toHex().constData());
    CJob job;
    // A failed decode publishes nothing. Only a full-length answer (MessageBytes) that still fails
    // earns a warning, and only the first one is logged, so a sensor that keeps sending bad values
    // cannot flood the log; shorter fragments are dropped silently.
    if (!Q14Point7Decoder::decode(responseData, EcuName, m_jobName.toUtf8(), m_lambda2afr, job)) {
        if (responseData.size() == Q14Point7Reader::MessageBytes && !m_badValueLogged) {
            KLOG_WARN(Cat, "14point7 answer without a number in its pump value dropped: %s",
                      responseData.toHex().constData());
            m_badValueLogged = true;
        }
        return;
    }
    // m_published counts only answers that decoded and were pushed; publishedCount reports it.
    JobRingBuffer::instance().push(JobPtr::create(std::move(job)), 0);
    ++m_published;
}
