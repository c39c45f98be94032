#include "scripting/scriptingservice.h"

#include "base/klog.h"
#include "ediabas/ediabasapi.h"
#include "scripting/scriptsession.h"

#include <QCoreApplication>
#include <QThread>

namespace {

const char *const Log = "scripting.service";

bool onGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// EDIABAS calls wait for a running job: never on the GUI thread.
QJsonObject guiThreadRefusal(const char *method)
{
    KLOG_ERROR(Log, "%s refused on the GUI thread", method);
    return ScriptingService::errorResult(QStringLiteral("EDIABAS_ERROR"),
                                         QStringLiteral("EDIABAS cannot be called on the GUI thread"));
}

QString errorTextNow()
{
    return QString::fromUtf8(apiErrorText());
}

} // namespace

ScriptingService::ScriptingService()
{
    // Created by whichever thread asks first (a script thread ends): keep it on the main thread.
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
    KLOG_INFO(Log, "ScriptingService created");
}

ScriptingService *ScriptingService::instance()
{
    static ScriptingService *const service = new ScriptingService;
    return service;
}

QJsonObject ScriptingService::okResult(const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("result"), value}};
}

QJsonObject ScriptingService::errorResult(const QString &code, const QString &message)
{
    return QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("error"),
                        QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}

QJsonObject ScriptingService::apiErrorResult(const QJsonObject &result)
{
    if (apiState() != EdiabasApi::ApiError)
        return okResult(result);
    const int code = apiErrorCode();
    QString message = errorTextNow();
    if (message.isEmpty())
        message = QStringLiteral("EDIABAS is in APIERROR state (code %1, no text)").arg(code);
    return QJsonObject{
        {QStringLiteral("ok"), false},
        {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code},
                                              {QStringLiteral("message"), message},
                                              {QStringLiteral("state"), QStringLiteral("APIERROR")}}},
        {QStringLiteral("result"), result}};
}

QString ScriptingService::stateName(int state)
{
    switch (state) {
    case EdiabasApi::ApiBusy:
        return QStringLiteral("APIBUSY");
    case EdiabasApi::ApiReady:
        return QStringLiteral("APIREADY");
    case EdiabasApi::ApiBreak:
        return QStringLiteral("APIBREAK");
    case EdiabasApi::ApiError:
        return QStringLiteral("APIERROR");
    default:
        return QStringLiteral("UNKNOWN_%1").arg(state);
    }
}

QJsonObject ScriptingService::getApiState()
{
    if (onGuiThread())
        return guiThreadRefusal("getApiState");
    int state = 0;
    int code = 0;
    QString text;
    {
        // The three readings describe one moment.
        EdiabasApi::Lock lock;
        state = apiState();
        code = apiErrorCode();
        text = errorTextNow();
    }
    const QString name = stateName(state);
    KLOG_DEBUG(Log, "getApiState: state=%s code=%d error=%s", qUtf8Printable(name), code,
               qUtf8Printable(text));
    const QJsonObject answer{{QStringLiteral("state"), state},
                             {QStringLiteral("stateName"), name},
                             {QStringLiteral("errorCode"), code},
                             {QStringLiteral("errorText"), text},
                             {QStringLiteral("isReady"), state == EdiabasApi::ApiReady}};
    if (state != EdiabasApi::ApiError)
        return okResult(answer);
    return QJsonObject{
        {QStringLiteral("ok"), false},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("code"), code},
                     {QStringLiteral("message"),
                      text.isEmpty() ? QStringLiteral("EDIABAS is in APIERROR state (no error text)") : text},
                     {QStringLiteral("state"), name}}},
        {QStringLiteral("result"), answer}};
}

QJsonObject ScriptingService::setConfig(const QString &key, const QString &value)
{
    if (key.isEmpty())
        return errorResult(QStringLiteral("INVALID_ARGS"), QStringLiteral("key is required"));
    if (onGuiThread())
        return guiThreadRefusal("setConfig");
    KLOG_INFO(Log, "setConfig key=%s value=%s", qUtf8Printable(key), qUtf8Printable(value));
    // The job runner's session is configured by the runner alone.
    ScriptSession *session = ScriptSession::current();
    if (!session || !session->inStretch()) {
        KLOG_WARN(Log, "setConfig %s refused: the caller holds no EDIABAS session of its own",
                  qUtf8Printable(key));
        return errorResult(QStringLiteral("EDIABAS_BUSY"),
                           QStringLiteral("EDIABAS is busy: the session belongs to the job runner; "
                                          "setConfig needs the caller's own session (apiInit first)"));
    }
    EdiabasApi::Lock lock;
    const bool ok = apiSetConfig(key.toUtf8().constData(), value.toUtf8().constData());
    KLOG_DEBUG(Log, "setConfig returned %d", ok ? 1 : 0);
    return apiErrorResult(QJsonObject{
        {QStringLiteral("key"), key}, {QStringLiteral("value"), value}, {QStringLiteral("success"), ok}});
}

QJsonObject ScriptingService::apiInit()
{
    if (onGuiThread())
        return guiThreadRefusal("apiInit");
    KLOG_INFO(Log, "apiInit called");
    ScriptSession *session = ScriptSession::current();
    bool taken = false;
    if (session) {
        QString refusal;
        if (!session->takeStretch(&refusal, &taken))
            return errorResult(QStringLiteral("EDIABAS_BUSY"), refusal);
    }
    QJsonObject answer;
    bool ok = false;
    {
        EdiabasApi::Lock lock;
        ok = ::apiInit();
        KLOG_DEBUG(Log, "apiInit returned %d", ok ? 1 : 0);
        answer = apiErrorResult(
            QJsonObject{{QStringLiteral("success"), ok}, {QStringLiteral("apiState"), apiState()}});
    }
    if (!ok && taken)
        session->dropStretch(); // nothing was opened: the runner gets the session back
    return answer;
}

QJsonObject ScriptingService::apiEnd()
{
    if (onGuiThread())
        return guiThreadRefusal("apiEnd");
    KLOG_INFO(Log, "apiEnd called");
    ScriptSession *session = ScriptSession::current();
    if (session && session->endStretch()) {
        KLOG_DEBUG(Log, "apiEnd done");
        // The session is closed (or already the runner's again): there is no state of it to report.
        return okResult(QJsonObject{{QStringLiteral("success"), true}});
    }
    KLOG_WARN(Log, "apiEnd outside the caller's own EDIABAS session: the job runner's session is left alone");
    return apiErrorResult(QJsonObject{{QStringLiteral("success"), false}});
}
