/*
 * Holds an INPA runner's claim on the shared EDIABAS session and opens, reuses or recycles the
 * underlying API session. acquire takes the claim at most once per object and refuses on the GUI
 * thread. release ends an open session before it drops the claim. The open and re-initialise flags
 * are shared by every instance: breakEdiabas sets the re-initialise flag, and the next
 * ensureRealSession consumes it to run apiEnd and then apiInit.
 */
#include "inpahost/inparealsession.h"

#include "base/klog.h"
#include "ediabas/ediabasapi.h"
#include "jobs/ediabassessionclaim.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLatin1String>
#include <QThread>

#include <atomic>

#define INPA_LOG "inpaengine"

namespace {

// True from a successful apiInit until the matching apiEnd; closing uses exchange, so a second
// close finds it false and skips apiEnd.
std::atomic<bool> g_open{false};
// Set by breakEdiabas, consumed by ensureRealSession, and cleared by closeRealSessionIfOpen.
std::atomic<bool> g_reinit{false};

QByteArray errorTextOrNone()
{
    const QByteArray text = apiErrorText();
    return text.isEmpty() ? QByteArray("(no error text)") : text;
}

} // namespace

const QString InpaRealSession::HolderName = QStringLiteral("INPA Engine");

InpaRealSession::InpaRealSession(QRunnerThread *runner) : m_runner(runner) {}

InpaRealSession::~InpaRealSession()
{
    release();
}

bool InpaRealSession::acquire(QString *status)
{
    if (m_claim)
        return true;
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        const QString text = QStringLiteral("INPA EDIABAS session refused: not on the GUI thread");
        KLOG_ERROR(INPA_LOG, "%s", qUtf8Printable(text));
        if (status)
            *status = text;
        return false;
    }
    auto claim = std::make_unique<EdiabasSessionClaim>(m_runner, HolderName);
    if (!claim->isHeld()) {
        QString holder = EdiabasSessionClaim::holder();
        // With no holder name published, the claim's own error text is used without its fixed
        // prefix: "EDIABAS is busy: X" becomes "INPA EDIABAS busy: X", not a doubled prefix.
        if (holder.isEmpty()) {
            holder = claim->errorText();
            const QLatin1String prefix("EDIABAS is busy: ");
            if (holder.startsWith(prefix))
                holder = holder.mid(prefix.size());
        }
        const QString text = QStringLiteral("INPA EDIABAS busy: %1").arg(holder);
        KLOG_WARN(INPA_LOG, "%s", qUtf8Printable(text));
        if (status)
            *status = text;
        return false;
    }
    m_claim = std::move(claim);
    KLOG_INFO(INPA_LOG, "INPA holds the EDIABAS session");
    return true;
}

bool InpaRealSession::isHeld() const
{
    return m_claim != nullptr;
}

void InpaRealSession::release()
{
    if (!m_claim)
        return;
    // The open session is ended while the claim is still held; only then is the claim dropped.
    closeRealSessionIfOpen();
    m_claim.reset();
    KLOG_INFO(INPA_LOG, "INPA gave the EDIABAS session back");
}

bool InpaRealSession::ensureRealSession()
{
    EdiabasApi::Lock lock;
    if (g_open) {
        // exchange reads and clears the flag in one step, so one breakEdiabas causes one recycle,
        // not one per later call.
        if (!g_reinit.exchange(false)) {
            KLOG_DEBUG(INPA_LOG, "apiInit() skipped - EDIABAS session already open (reused)");
            return true;
        }
        KLOG_INFO(INPA_LOG, "recycling EDIABAS session after Stop/apiBreak (apiEnd + apiInit)");
        apiEnd();
        // Cleared before apiInit so that a failed re-init leaves the session marked closed.
        g_open = false;
    }
    if (apiInit()) {
        g_open = true;
        KLOG_DEBUG(INPA_LOG, "apiInit() OK");
        return true;
    }
    KLOG_WARN(INPA_LOG, "apiInit() failed: %s", errorTextOrNone().constData());
    return false;
}

void InpaRealSession::closeRealSessionIfOpen()
{
    // A pending recycle is dropped, so the next ensureRealSession simply runs apiInit.
    g_reinit = false;
    if (g_open.exchange(false)) {
        apiEnd();
        KLOG_DEBUG(INPA_LOG, "EDIABAS session closed on runner-thread teardown");
    }
}

void InpaRealSession::breakEdiabas()
{
    if (!g_open)
        return;
    KLOG_INFO(INPA_LOG, "breakEdiabas: apiBreak() to abort wedged EDIABAS call");
    apiBreak();
    // Set after the break, so the next ensureRealSession recycles the aborted session instead of
    // reusing it.
    g_reinit = true;
}

bool InpaRealSession::isOpen()
{
    return g_open;
}

bool InpaRealSession::reinitPending()
{
    return g_reinit;
}
