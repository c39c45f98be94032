/*
 * Carries out one job per runJob call by one of three paths: the simulator when simulation is set,
 * a raw serial telegram when the job has one, and the EDIABAS API otherwise. Each path fills the
 * job's results, times and error text; runJob then decides whether the run goes into the
 * finished-job ring and emits jobFinished. The EDIABAS session and the serial port share one
 * cable, so entering one path ends the other: runRawSerial ends the session and opens the port,
 * and ensureSession closes the port before it initialises. Pauses and waits run in short steps
 * that check m_stopRequested, so requestStop from any thread cuts them short. Three things carry
 * over from run to run: units learned from a job's first run that had results, the block-argument
 * run counts, and the error of a failed init within its backoff.
 */
#include "jobs/crunner.h"

#include "base/appsettings.h"
#include "base/klog.h"
#include "base/logtext.h"
#include "base/translationmgr.h"
#include "ediabas/ediabasapi.h"
#include "jobs/ecudataresponse.h"
#include "jobs/ediabasjobsimulation.h"
#include "jobs/jobresultlistprocessor.h"
#include "jobs/jobringbuffer.h"
#include "jobs/jobtext.h"
#include "jobs/resultpostprocessor.h"

#include <QSerialPort>
#include <QThread>

#include <cstring>
#include <utility>

namespace {

// The result set passed to every apiResult call, so the count and the values read come from the
// same set.
constexpr quint16 ResultSet = 1;
// After apiBreak: polls of 50 ms while the job still reports busy.
constexpr int BreakPolls = 20;
// With 20 polls of 50 ms, the wait after apiBreak is bounded at about 1000 ms.
constexpr int BreakPollMs = 50;
// A serial wait checks for a stop request this often.
constexpr int SerialWaitStepMs = 20;
// A reply is collected until this long passes without new bytes.
constexpr int ReadGapMs = 20;

// Key of m_unitMap: the job name and the result name joined by a dot, e.g. job STATUS_X and result
// TEMP give "STATUS_X.TEMP"; the ECU is not part of the key.
QString unitKey(const CJob &job, const QByteArray &resultName)
{
    return JobText::toText(job.jobName) + QLatin1Char('.') + JobText::toText(resultName);
}

} // namespace

// The pause, write and block settings are read only here; of them, only m_pauseAfter can change
// later, through setPauseAfter.
CRunner::CRunner(QObject *parent) : QObject(parent), m_failureLog("runner"), m_portLog("serial")
{
    m_translator = TranslationMgr::getInstance();
    m_simulator = new EdiabasJobSimulation(this);

    AppSettings &settings = AppSettings::instance();
    m_pauseAfter = settings.value(QStringLiteral("serial"), QStringLiteral("pause_after"), 0).toUInt();
    m_pauseAfterJob =
        settings.value(QStringLiteral("ediabas"), QStringLiteral("pause_after_job"), 0).toUInt();
    m_clearMwBlock =
        settings.value(QStringLiteral("customjob"), QStringLiteral("clear_mw_block"), 1).toUInt() != 0;
    m_pauseBefore = settings.value(QStringLiteral("serial"), QStringLiteral("pause_before"), 0).toUInt();
    m_pauseRead = settings.value(QStringLiteral("serial"), QStringLiteral("pause_read"), 0).toUInt();
    m_syncWrite = settings.value(QStringLiteral("serial"), QStringLiteral("syncwrite"), false).toBool();
    // The solver's tables are loaded before any raw serial reply has to be turned into results.
    m_dataSolver.loadTables();

    KLOG_INFO("runner", "sleepAfterEdiabasJob :%d", int(m_pauseAfterJob));
    m_apiEnded = false;
    m_apiInitDone = false;
}

// The port closes first. The session is ended, under the shared lock, only by a runner that owns
// it, so a private runner leaves the session open for the others.
CRunner::~CRunner()
{
    KLOG_DEBUG("runner", "> ~CRUNNER");
    closeSerialPort();
    if (m_ownsSession) {
        EdiabasApi::Lock session;
        apiEnd();
    }
    KLOG_DEBUG("runner", "< ~CRUNNER");
}

void CRunner::startClock()
{
    m_runTimer.restart();
    m_runTime = QDateTime::currentDateTime();
}

// apiEnd is called only when this runner's own ensureSession succeeded. m_apiEnded is set either
// way, so a later raw serial run does not end the session again.
void CRunner::endApi()
{
    if (m_apiInitDone)
        apiEnd();
    m_apiInitDone = false;
    m_apiEnded = true;
}

// Static: it works on the shared API and sets no runner's m_apiInitDone, so a runner's next
// EDIABAS run still initialises through ensureSession.
bool CRunner::initEdiabasApi()
{
    if (apiInit()) {
        apiSetConfig("IfhTrace", "0");
        apiSetConfig("ApiTrace", "0");
        return true;
    }
    const QByteArray text = apiErrorText();
    KLOG_ERROR("runner", "apiInit failed: %d %s", apiErrorCode(), text.constData());
    return false;
}

void CRunner::endEdiabasApi()
{
    apiEnd();
}

// Any queue event for the job drops its block entries, so its run count starts again from one. The
// mutex guards m_blockEntries against adjustBlockArgument.
void CRunner::onJobQueueStatusChanged(JobQueue::Event, const CJob &job)
{
    QMutexLocker locker(&m_blockMutex);
    m_blockEntries.removeIf([&job](const JobEntry &e) { return e.matches(job); });
}

// Clears the job's results and error before a path is chosen: simulation takes precedence over
// everything else, a telegram selects raw serial, and all other jobs go to EDIABAS.
// m_lastRunStarted is reset first because only runEdiabas sets it, and publishes reads it after
// the run.
int CRunner::runJob(CJob &job, bool)
{
    job.clearResults();
    job.errorText.clear();
    m_lastRunReachedEcu = false;
    m_runTime = QDateTime::currentDateTime();
    KLOG_DEBUG("runner", ">runjob");
    m_lastRunStarted = false;
    const bool rawSerial = !m_simulation && job.hasTelegram();
    const bool ediabas = !m_simulation && !rawSerial;
    const int rc = m_simulation ? runSimulated(job) : rawSerial ? runRawSerial(job) : runEdiabas(job);
    // Simulated and raw serial runs count as non-EDIABAS here, so they are pushed only under
    // Publishing::EveryRun.
    if (publishes(ediabas))
        JobRingBuffer::instance().push(JobPtr::create(job), rc);
    // Raw serial runs are answered through the ring only.
    if (!rawSerial)
        emit jobFinished(job, rc);
    return rc;
}

// EdiabasRuns breaks out of the switch and returns ediabasRun as it is.
bool CRunner::publishes(bool ediabasRun) const
{
    switch (m_publishing) {
    case Publishing::EveryRun:
        return true;
    case Publishing::StartedEdiabasRuns:
        return ediabasRun && m_lastRunStarted;
    case Publishing::EdiabasRuns:
        break;
    }
    return ediabasRun;
}

// The pause is the larger of the pause after a job and the simulation pace; with 0 and the default
// 10, a run sleeps 10 ms. execTimeMs is measured from after getJob and adjustBlockArgument, so it
// covers the pause and post-processing. A simulated run always returns 0.
int CRunner::runSimulated(CJob &job)
{
    m_simulator->getJob(job);
    m_lastRunReachedEcu = true;
    adjustBlockArgument(job);
    m_runTimer.restart();
    const quint32 pause = std::max(m_pauseAfterJob, m_simulationPaceMs);
    if (pause != 0) {
        QElapsedTimer slept;
        slept.start();
        QThread::msleep(pause);
        job.lastExecMs += slept.elapsed();
    }
    postProcess(job);
    job.execTimeMs = m_runTimer.elapsed();
    fillUnits(job);
    return 0;
}

// ---- Raw serial path ---------------------------------------------------------------------------

QSerialPort *CRunner::ensureSerialPort()
{
    // Created without a parent, on the thread that first needs it; closeSerialPort deletes it.
    if (!m_serialPort) {
        m_serialPort = new QSerialPort;
        KLOG_DEBUG("serial", "QSerialPort created on thread %p",
                   static_cast<void *>(QThread::currentThread()));
    }
    return m_serialPort;
}

bool CRunner::openPort(bool fast)
{
    KLOG_DEBUG("serial", ">openPort");
    QSerialPort *port = ensureSerialPort();
    // The port name is read from the settings on each open, so a changed setting takes effect the
    // next time the port opens. An empty name fails without an open attempt.
    m_portSetting =
        AppSettings::instance().value(QStringLiteral("serial"), QStringLiteral("port"), QString()).toString();
    port->setPortName(m_portSetting);
    if (m_portSetting.isEmpty() || !port->open(QIODevice::ReadWrite)) {
        KLOG_DEBUG("serial", "<openPort");
        return false;
    }
    // Drops whatever is buffered in either direction before the line settings are applied.
    port->clear();
    // Bounded: a line that never stops talking cannot fill memory between two reads.
    port->setReadBufferSize(4 * EcuMsg::MaxReplyBytes);
    applyLineSettings(fast);
    return true;
}

// Fast ECUs get 115200 baud with no parity, the others 9600 baud with even parity. Both get 8 data
// bits, one stop bit, no flow control, and RTS and DTR low. A refused setting is only collected
// and logged; it never fails the open.
void CRunner::applyLineSettings(bool fast)
{
    QSerialPort *port = m_serialPort;
    QStringList refused;
    const auto check = [&refused](bool ok, const char *what) {
        if (!ok)
            refused << QLatin1String(what);
    };
    check(port->setBaudRate(fast ? 115200 : 9600), "baud rate");
    check(port->setDataBits(QSerialPort::Data8), "data bits");
    check(port->setParity(fast ? QSerialPort::NoParity : QSerialPort::EvenParity), "parity");
    check(port->setStopBits(QSerialPort::OneStop), "stop bits");
    check(port->setFlowControl(QSerialPort::NoFlowControl), "flow control");
    check(port->setRequestToSend(false), "RTS");
    check(port->setDataTerminalReady(false), "DTR");
    // Records the mode that was asked for, even if some settings were refused, so runRawSerial
    // compares later jobs against it and does not reapply the settings for the same speed class.
    m_serialFast = fast;
    // A pseudo-terminal refuses some of these (RTS and DTR, sometimes parity); a real adapter
    // takes them all. The port stays usable either way.
    if (!refused.isEmpty())
        KLOG_INFO("serial", "port %s refused: %s (%s)", qUtf8Printable(m_portSetting),
                  qUtf8Printable(refused.join(QStringLiteral(", "))), qUtf8Printable(port->errorString()));
    // Clears the error a refused setting left behind, so later checks of error() start from a
    // clean state.
    port->clearError();
}

// Also clears m_serialMode, so the next raw serial run ends the session and opens a new port.
void CRunner::closeSerialPort()
{
    if (!m_serialPort)
        return;
    KLOG_DEBUG("serial", "closeSerialPort on thread %p", static_cast<void *>(QThread::currentThread()));
    if (m_serialPort->isOpen())
        m_serialPort->close();
    delete m_serialPort;
    m_serialPort = nullptr;
    m_serialMode = false;
}

// Unlike closeSerialPort, this keeps the port object and only closes it.
void CRunner::leaveSerialMode()
{
    if (!m_serialMode)
        return;
    if (m_serialPort && m_serialPort->isOpen())
        m_serialPort->close();
    m_serialMode = false;
}

// Needs m_serialPort to exist. A closed port, or a resource, missing-device or permission error,
// counts as lost; other errors, such as a timeout, do not.
bool CRunner::serialPortLost() const
{
    return !m_serialPort->isOpen() || m_serialPort->error() == QSerialPort::ResourceError ||
           m_serialPort->error() == QSerialPort::DeviceNotFoundError ||
           m_serialPort->error() == QSerialPort::PermissionError;
}

// Fills the times and error text of a raw serial run that ends without a reply, and logs the
// failure under the ECU and job name.
int CRunner::failSerialRun(CJob &job, int code, const QByteArray &text)
{
    job.execTimeMs = m_runTimer.elapsed();
    m_runTime = QDateTime::currentDateTime();
    job.lastExecMs = m_runTime.toMSecsSinceEpoch();
    job.errorText = text;
    m_failureLog.error(job.ecu + ':' + job.jobName + ' ' + text);
    return code;
}

// Waits up to ms for data, in short steps so a stop request ends the wait. The time waited
// when data came, -1 when none did.
qint64 CRunner::waitForReply(int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (!m_stopRequested) {
        // The time left is recomputed on each pass; with ms 500 and steps of 20 ms, the loop makes
        // up to about 25 waits.
        const qint64 left = ms - waited.elapsed();
        if (left <= 0)
            return -1;
        // bytesAvailable catches data that is already buffered, for which waitForReadyRead reports
        // nothing new.
        if (m_serialPort->waitForReadyRead(int(std::min<qint64>(left, SerialWaitStepMs))) ||
            m_serialPort->bytesAvailable() > 0)
            return waited.elapsed();
        // A lost port ends the wait at once instead of after the full ms.
        if (serialPortLost())
            return -1;
    }
    return -1;
}

// Everything available, then whatever follows within 20 ms of each read, up to the framer's bound.
QByteArray CRunner::readReply()
{
    // Each later read asks only for what is left of the framer's room, so the result never exceeds
    // limit. The loop ends on 20 ms without bytes, on a stop request, or when the limit is
    // reached.
    const qsizetype limit = m_ecuMsg.room();
    QByteArray bytes = m_serialPort->read(limit);
    while (bytes.size() < limit && !m_stopRequested && m_serialPort->waitForReadyRead(ReadGapMs))
        bytes += m_serialPort->read(limit - bytes.size());
    return bytes;
}

int CRunner::runRawSerial(CJob &job)
{
    KLOG_DEBUG("serial", "telegram");
    ensureSerialPort();
    m_runTimer.restart();
    job.readWaitMs = 0;
    // The pause before sending, cut short by a stop request.
    pauseUnlessStopped(m_pauseBefore);
    m_replyTimedOut = false;

    // The ECU name decides the line settings and the request's framing alike, in any letter case;
    // the job itself keeps the name it was queued under, or no window would know it again.
    const QByteArray ecu = job.ecu.toUpper();
    const bool fast = EcuMsg::isFastEcu(ecu);
    const QByteArray request = EcuMsg::buildTelegram(ecu, job.telegram);
    // An unusable telegram fails before the session or the port is touched, so m_lastRunReachedEcu
    // stays false.
    if (request.isEmpty())
        return failSerialRun(job, SerialMessageError,
                             "Telegram \"" + job.telegram + "\" holds no hexadecimal digits: nothing sent");

    // On the first raw run, or after the port was lost or left for EDIABAS: the session is ended
    // under the shared lock unless this runner already ended it, and the port is reopened with the
    // line settings of this ECU.
    if (!m_serialMode) {
        KLOG_DEBUG("serial", "not serialmode");
        if (!m_apiEnded) {
            // The cable is one: whoever opened the EDIABAS session, it lets go of the port.
            EdiabasApi::Lock session;
            apiEnd();
            m_apiEnded = true;
        }
        // The next EDIABAS run must initialise again, because the session has just been ended.
        m_apiInitDone = false;
        if (m_serialPort->isOpen())
            m_serialPort->close();
        const bool opened = openPort(fast);
        KLOG_DEBUG("serial", "serial port %s open:%d", qUtf8Printable(m_portSetting), int(opened));
        if (!opened) {
            m_portLog.warn("Serial port open failed!"); // once per failure, not once per run
            const QByteArray text = "Failed to open port " + m_portSetting.toUtf8();
            return failSerialRun(job, SerialPortNotOpened, text);
        }
        // Once the port is open, the repeated open-failure warnings are flushed.
        m_portLog.flush();
        m_serialMode = true;
        m_apiInitDone = false;
    } else if (fast != m_serialFast) {
        applyLineSettings(fast);
    }

    // The framer is cleared and given this request and speed before any reply bytes are added to
    // it.
    m_ecuMsg.clear();
    m_ecuMsg.setTelegram(request, fast);
    m_serialPort->clear(QSerialPort::Input); // nothing left over from an earlier exchange
    const qint64 written = m_serialPort->write(request);
    KLOG_DEBUG("serial", "written %d bytes", int(written));
    // A negative write result is treated as a lost port.
    if (written < 0)
        return serialPortGone(job);
    // Waits in 5 ms steps until the output is drained, and stops at the first wait that fails.
    if (m_syncWrite) {
        KLOG_DEBUG("serial", "syncwrite active");
        while (m_serialPort->bytesToWrite() > 0) {
            KLOG_DEBUG("serial", "in write:");
            if (!m_serialPort->waitForBytesWritten(5))
                break;
        }
    }
    // The run counts as having reached the ECU as soon as the request has been written.
    m_lastRunReachedEcu = true;

    const int waitMs = fast ? m_fastReplyWaitMs : m_replyWaitMs;
    qint64 readWait = 0;
    // Each round waits up to waitMs for bytes, then collects a burst with readReply. A round
    // without bytes marks a timeout, so the loop ends after one silent wait; e.g. with the fast
    // wait of 500 ms, a reply that stops halfway ends 500 ms after its last burst.
    while (m_ecuMsg.state() == EcuMsg::Incomplete && !m_replyTimedOut && !m_ecuMsg.isFull()) {
        KLOG_DEBUG("serial", "waitForReadyRead 1");
        const qint64 waited = waitForReply(waitMs);
        if (waited >= 0) {
            // Keeps the wait before the latest burst, not the sum of all waits.
            readWait = waited;
            KLOG_DEBUG("serial", "waitForReadyRead 2,readywait:%d", int(waited));
            const QByteArray bytes = readReply();
            KLOG_DEBUG("serial", "read %d bytes:'%s'", int(bytes.size()), bytes.toHex(' ').constData());
            m_ecuMsg.addData(bytes);
            if (m_ecuMsg.hasErrors() || m_ecuMsg.state() == EcuMsg::Complete)
                break;
        } else {
            // Silence and a lost port end differently: a lost port returns SerialPortNotOpened and
            // drops serial mode, while silence only marks a timeout.
            if (serialPortLost())
                return serialPortGone(job);
            KLOG_INFO("serial", "waitForReadyRead timeout");
            m_replyTimedOut = true;
        }
        // The pause between reads also runs after the silent round, just before the loop ends.
        pauseUnlessStopped(m_pauseRead);
    }

    KLOG_DEBUG("serial", "msg state=%d", m_ecuMsg.state());
    job.execTimeMs = m_runTimer.elapsed();
    if (m_pauseAfter != 0)
        pauseUnlessStopped(m_pauseAfter);
    m_runTime = QDateTime::currentDateTime();
    job.lastExecMs = m_runTime.toMSecsSinceEpoch();
    job.readWaitMs = readWait;

    // Errors are checked before completeness, so a framer with errors always gives "Message
    // error".
    if (m_ecuMsg.hasErrors()) {
        KLOG_DEBUG("serial", "msg hasErrors true");
        job.errorText = "Message error";
        return SerialMessageError;
    }
    if (m_ecuMsg.state() != EcuMsg::Complete) {
        // Silence, a reply cut short, or a stream that filled the framer without a valid reply.
        job.errorText = "Timeout error";
        return SerialMessageError;
    }
    EcuDataResponse response;
    response.setData(m_ecuMsg.getMessage());
    // Tables and expressions know the ECU in capitals; the job goes out under its queued name.
    const QByteArray queuedEcu = std::exchange(job.ecu, ecu);
    // Only the expressions run on this path; the result renames and units of postProcess and
    // fillUnits are not applied to raw serial results.
    m_dataSolver.fillJobResults(job, response);
    if (m_postProcessor)
        m_postProcessor->applyExpressions(job);
    job.ecu = queuedEcu;
    m_failureLog.flush();
    KLOG_DEBUG("serial", "<runjob");
    return 0;
}

// The text is built before close so it carries the port error that ended the exchange; serial mode
// is dropped so the next run reopens the port.
int CRunner::serialPortGone(CJob &job)
{
    const QByteArray text =
        "Serial port " + m_portSetting.toUtf8() + " was lost: " + m_serialPort->errorString().toUtf8();
    if (m_serialPort->isOpen())
        m_serialPort->close();
    m_serialMode = false; // the next run opens it again
    return failSerialRun(job, SerialPortNotOpened, text);
}

bool CRunner::ensureSession(int &code, QByteArray &text)
{
    // The cable serves one side at a time: the port closes before EDIABAS takes it.
    leaveSerialMode();
    // Both checks are needed: isSessionOpen detects a session that another part of the program
    // ended after this runner had opened it.
    if (m_apiInitDone && EdiabasApi::isSessionOpen())
        return true;
    // Within the backoff the stored failure is returned without calling apiInit; with the default
    // of 1000 ms, a run 300 ms after a failed init fails at once with the same code and text.
    if (m_initFailed && m_initFailedAt.isValid() && m_initFailedAt.elapsed() < m_initRetryBackoffMs) {
        code = m_initErrorCode;
        text = m_initErrorText;
        return false;
    }
    if (m_apiInitDone)
        KLOG_INFO("runner", "the EDIABAS session was ended elsewhere; initialising again");
    if (apiInit()) {
        apiSetConfig("IfhTrace", "0");
        apiSetConfig("ApiTrace", "0");
        QThread::msleep(20);
        m_apiInitDone = true;
        m_apiEnded = false;
        m_initFailed = false;
        m_failureLog.flush();
        return true;
    }
    code = apiErrorCode();
    text = apiErrorText();
    // A zero code or an empty text is replaced, so a failed init always reports a nonzero code and
    // a message.
    if (code == 0)
        code = EdiabasApi::NoSession;
    if (text.isEmpty())
        text = "EDIABAS initialisation failed";
    m_apiInitDone = false;
    m_initFailed = true;
    // Starts the backoff timer and keeps the error for the runs that fall within it.
    m_initFailedAt.start();
    m_initErrorCode = code;
    m_initErrorText = text;
    m_failureLog.error("apiInit failed: " + QByteArray::number(code) + ' ' + text);
    return false;
}

// Polls every 1 ms until the job is no longer busy, a stop is requested, or the busy timeout
// passes. It returns the last state, so ApiBusy means that the timeout passed or a stop was
// requested.
int CRunner::waitWhileBusy()
{
    QElapsedTimer waited;
    waited.start();
    int state = apiState();
    while (state == EdiabasApi::ApiBusy && !m_stopRequested && waited.elapsed() < m_busyTimeoutMs) {
        KLOG_DEBUG("runner", " APIBUSY ");
        QThread::msleep(1);
        state = apiState();
    }
    return state;
}

// The text names the stop request or the timeout, e.g. "EDIABAS job still busy after 30000 ms:
// aborted" with the default timeout, plus the API's own text in brackets. A zero code becomes
// JobAborted, so a broken-off job never returns 0.
void CRunner::breakBusyJob(const CJob &job, int &code, QByteArray &text)
{
    apiBreak();
    for (int i = 0; i < BreakPolls && apiState() == EdiabasApi::ApiBusy; ++i)
        QThread::msleep(BreakPollMs);
    code = apiErrorCode();
    const QByteArray ediabasText = apiErrorText();
    text = m_stopRequested ? QByteArray("EDIABAS job aborted: the runner is stopping")
                           : QByteArray("EDIABAS job still busy after ") +
                                 QByteArray::number(m_busyTimeoutMs) + " ms: aborted";
    if (!ediabasText.isEmpty())
        text += " (" + ediabasText + ")";
    if (code == 0)
        code = EdiabasApi::JobAborted;
    KLOG_ERROR("runner", "%s:%s %s", KLOG_TEXT(job.ecu), KLOG_TEXT(job.jobName), text.constData());
}

int CRunner::runEdiabas(CJob &job)
{
    KLOG_DEBUG("runner", "EDIABAS JOB");
    m_runTimer.restart();
    int rc = 0;
    QByteArray errorText;
    bool exchanged = false;
    bool readable = false;
    bool ready = false;
    {
        // The job, its busy wait and the reading of its results stay together against other
        // threads; the pause after the job does not hold the session.
        EdiabasApi::Lock session;
        // Without a session, rc and errorText come from ensureSession, no job is sent, and
        // m_lastRunReachedEcu stays false.
        ready = ensureSession(rc, errorText);
        // Runs even without a session, so the job's block count still advances.
        adjustBlockArgument(job);
        if (ready) {
            if (job.argument.isEmpty())
                KLOG_INFO("runner", "run apijob:'%s'", KLOG_TEXT(job.jobName));
            else
                KLOG_INFO("runner", "run apijob:'%s:%s' with argument:'%s'", KLOG_TEXT(job.ecu),
                          KLOG_TEXT(job.jobName), KLOG_TEXT(job.argument));
            apiJob(job.ecu.constData(), job.jobName.constData(), job.argument.constData(), "");
            KLOG_INFO("runner", "after apijob");
            m_lastRunReachedEcu = true;

            const int state = waitWhileBusy();
            if (state == EdiabasApi::ApiBusy) {
                breakBusyJob(job, rc, errorText);
            } else {
                exchanged = true;
                quint16 count = 0;
                // A failed count read is taken as no results.
                if (!apiResultNumber(&count, ResultSet))
                    count = 0;
                KLOG_DEBUG("runner", "start looping results:%d", int(count));
                // In the error state no results are read, but the API's error code and text are
                // still taken.
                readable = state != EdiabasApi::ApiError;
                if (readable)
                    readResults(job, count);
                // rc and the text are taken from the API after the results are read, so a finished
                // job returns whatever code the API reports.
                rc = apiErrorCode();
                errorText = apiErrorText();
                if (errorText.isEmpty())
                    KLOG_DEBUG("runner", "errTxt == NULL");
            }
        }
    }
    // The pause runs only after an exchange that finished; a job that was broken off or never sent
    // skips it.
    if (exchanged) {
        if (m_pauseAfterJob != 0) {
            KLOG_INFO("runner", "sleeping for %d", int(m_pauseAfterJob));
            pauseUnlessStopped(m_pauseAfterJob);
        } else {
            KLOG_INFO("runner", "NOT sleeping for %d", int(m_pauseAfterJob));
        }
    }
    job.execTimeMs = m_runTimer.elapsed();
    m_runTime = QDateTime::currentDateTime();
    job.lastExecMs = m_runTime.toMSecsSinceEpoch();
    // Formulas run after the session is free again.
    if (readable)
        postProcess(job);
    job.errorText = errorText;
    if (m_lastRunReachedEcu)
        m_failureLog.flush();

    fillUnits(job);
    // publishes reads this after runEdiabas returns, to tell a run that got a session from one
    // that did not.
    m_lastRunStarted = ready;
    return rc;
}

// e.g. 25 ms sleeps 10, 10 and 5 ms, and 0 does not sleep at all.
void CRunner::pauseUnlessStopped(quint32 ms)
{
    // In short steps, so a stop request does not wait for a long pause.
    QElapsedTimer slept;
    slept.start();
    for (qint64 left = ms; left > 0 && !m_stopRequested; left = qint64(ms) - slept.elapsed())
        QThread::msleep(quint32(std::min<qint64>(left, 10)));
}

void CRunner::readResults(CJob &job, int count)
{
    // The two buffers are zeroed once and shared by all results, which are read by 1-based index
    // from 1 to count.
    char name[ApiResultBufferSize];
    char text[ApiResultBufferSize];
    std::memset(name, 0, sizeof name);
    std::memset(text, 0, sizeof text);
    for (int i = 1; i <= count; ++i)
        job.addResult(readResult(i, name, text));
}

CJobResult CRunner::readResult(int index, char *name, char *text)
{
    // A failed name read leaves an empty name, and the later reads use that empty name.
    if (!apiResultName(name, quint16(index), ResultSet))
        name[0] = '\0';
    const bool textOk = apiResultText(text, name, ResultSet, "");
    // Stays -1 unless apiResultFormat writes it; the result then has no type and keeps only its
    // text.
    int format = -1;
    apiResultFormat(&format, name, ResultSet);
    KLOG_DEBUG("runner", "format:%d", format);

    CJobResult r;
    r.name = QByteArray(name);
    const QString nameText = QString::fromUtf8(r.name);
    // The display name is the RES_L translation, or the raw name when there is none.
    const QString translated = m_translator->lookup("RES_L", nameText);
    r.displayName = translated.isEmpty() ? r.name : translated.toUtf8();
    KLOG_DEBUG("runner", "translate: %s -> '%s' (empty=%d)", name, qUtf8Printable(translated),
               int(translated.isEmpty()));
    r.format = format;
    if (textOk)
        r.valueText = QString::fromUtf8(text);
    if (format >= FormatChar && format <= FormatReal)
        r.type = CJobResult::typeForFormat(format);

    // A successful typed read replaces the API text with the number, e.g. real 12.3456 gives
    // "12.346"; a failed read keeps the API text. Binary becomes upper-case hex, e.g. bytes 0x0a
    // 0xff give "0AFF". Text and unknown formats keep the API text.
    switch (format) {
    case FormatChar: {
        char v = 0;
        if (apiResultChar(&v, name, ResultSet)) {
            r.charValue = qint8(v);
            r.valueText = QString::number(r.charValue);
        }
        break;
    }
    case FormatByte:
        if (apiResultByte(&r.byteValue, name, ResultSet))
            r.valueText = QString::number(r.byteValue);
        break;
    case FormatInteger:
        if (apiResultInt(&r.intValue, name, ResultSet))
            r.valueText = QString::number(r.intValue);
        break;
    case FormatWord:
        if (apiResultWord(&r.wordValue, name, ResultSet))
            r.valueText = QString::number(r.wordValue);
        break;
    case FormatLong:
        if (apiResultLong(&r.longValue, name, ResultSet))
            r.valueText = QString::number(r.longValue);
        break;
    case FormatDword:
        if (apiResultDWord(&r.dwordValue, name, ResultSet))
            r.valueText = QString::number(r.dwordValue);
        break;
    case FormatReal:
        if (apiResultReal(&r.realValue, name, ResultSet))
            r.valueText = QString::number(r.realValue, 'f', 3);
        break;
    case FormatBinary: {
        unsigned char buffer[ApiResultBufferSize];
        std::memset(buffer, 0, sizeof buffer);
        quint16 length = 0;
        if (apiResultBinary(buffer, &length, name, ResultSet))
            r.valueText = QString::fromLatin1(
                QByteArray(reinterpret_cast<const char *>(buffer), length).toHex().toUpper());
        break;
    }
    default:
        break;
    }
    return r;
}

// Expressions run before renames, so they see the names the API gave.
void CRunner::postProcess(CJob &job)
{
    if (m_postProcessor)
        m_postProcessor->applyExpressions(job);
    applyResultRenames(job);
}

// A job seen for the first time gets an entry with count 1, and each later run adds one until the
// count reaches 3; from the fourth run on, the argument is rewritten. Every matching entry is
// processed, and the change stays in the caller's job.
void CRunner::adjustBlockArgument(CJob &job)
{
    if (!m_clearMwBlock)
        return;
    QMutexLocker locker(&m_blockMutex);
    bool matched = false;
    for (JobEntry &entry : m_blockEntries) {
        if (!entry.matches(job))
            continue;
        matched = true;
        if (entry.retries() < 3) {
            entry.setRetries(entry.retries() + 1);
            continue;
        }
        QByteArray &arg = job.argument;
        // e.g. "3;x" becomes "2;x" for STATUS_MESSWERTBLOCK_LESEN, and "1;JA;x" becomes "1;NEIN;x"
        // for STATUS_BLOCK_LESEN, where the argument must be longer than 5 bytes.
        if (job.jobName == "STATUS_MESSWERTBLOCK_LESEN") {
            if (arg.size() >= 2 && arg.startsWith("3;"))
                arg[0] = '2';
        } else if (job.jobName == "STATUS_BLOCK_LESEN") {
            if (arg.size() > 5 && arg.mid(2, 2) == "JA")
                arg.replace(2, 2, "NEIN");
        }
    }
    if (!matched)
        m_blockEntries.append(JobEntry(job, 1));
}

// Rules have the form "old=new", separated by ';'. A rule without '=' is skipped, and anything
// after a second '=' is ignored. Rules apply in order to every result, so "A=B;B=C" turns A into
// C.
void CRunner::applyResultRenames(CJob &job)
{
    if (job.resultRenames.isEmpty())
        return;
    for (const QByteArray &rule : job.resultRenames.split(';')) {
        const QList<QByteArray> parts = rule.split('=');
        if (parts.size() < 2)
            continue; // no "=": nothing to rename
        for (int i = 0; i < job.resultCount(); ++i) {
            CJobResult *r = job.resultPtr(i);
            if (r->name == parts.at(0))
                r->name = parts.at(1);
        }
    }
}

// A job is learned only once: its first run with results goes through the processor and is copied
// into m_unitJobs. Later runs of an equal job only look units up, and a name with no entry gets an
// empty unit.
void CRunner::fillUnits(CJob &job)
{
    const bool known = std::any_of(m_unitJobs.cbegin(), m_unitJobs.cend(),
                                   [&job](const QSharedPointer<CJob> &p) { return *p == job; });
    if (known) {
        for (int i = 0; i < job.resultCount(); ++i) {
            CJobResult *r = job.resultPtr(i);
            r->unit = m_unitMap.value(unitKey(job, r->name)).toUtf8();
        }
        return;
    }
    // Units are learned only from a run that produced results; a failed first run learns nothing.
    if (job.resultCount() == 0)
        return;
    JobResultListProcessor processor;
    processor.processJob(job);
    m_unitJobs.append(QSharedPointer<CJob>::create(job));
    const QMap<int, CJobResult> entries = processor.entries();
    for (const CJobResult &entry : entries)
        m_unitMap.insert(unitKey(job, entry.name), QString::fromUtf8(entry.unit));
}
