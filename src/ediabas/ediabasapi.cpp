/*
 * Wraps a dynamically loaded EDIABAS API library as one process-wide session. setLibraryPath
 * records the file, and loadLocked resolves its exports into an Exports table at load() or the
 * first apiInit. Each api* function then takes the session's recursive mutex, checks
 * requireSession and forwards to the matching export with the stored handle. Failures of this
 * layer are kept as a negative layer code and text, which apiErrorCode and apiErrorText report
 * before the library's own error. g_loaded and g_open are atomics so the status getters never
 * wait, and apiBreak uses its own breakMutex and breakable flag so it can interrupt a job that
 * holds the session mutex.
 */
#include "ediabas/ediabasapi.h"
#include <utility>

#include "base/klog.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMutex>

#include <atomic>
#include <cstring>

namespace {

// The exports of the loaded library. In the session either all of them are set or all are null:
// loadLocked copies a table in only after every name resolved, and setLibraryPath resets it to
// nulls.
struct Exports
{
    ApiInitFn init = nullptr;
    ApiEndFn end = nullptr;
    ApiJobFn job = nullptr;
    ApiStateFn state = nullptr;
    ApiBreakFn brk = nullptr;
    ApiSetConfigFn setConfig = nullptr;
    ApiErrorCodeFn errorCode = nullptr;
    ApiErrorTextFn errorText = nullptr;
    ApiResultSetsFn resultSets = nullptr;
    ApiResultNumberFn resultNumber = nullptr;
    ApiResultNameFn resultName = nullptr;
    ApiResultFormatFn resultFormat = nullptr;
    ApiResultTextFn resultText = nullptr;
    ApiResultBinaryFn resultBinary = nullptr;
    ApiResultCharFn resultChar = nullptr;
    ApiResultByteFn resultByte = nullptr;
    ApiResultIntFn resultInt = nullptr;
    ApiResultWordFn resultWord = nullptr;
    ApiResultLongFn resultLong = nullptr;
    ApiResultDWordFn resultDWord = nullptr;
    ApiResultRealFn resultReal = nullptr;
};

// Outside Session: GCC 12 warns wrongly about atomics inside a function-local static.
// g_loaded is our own record: QLibrary::isLoaded also answers true when another QLibrary in
// the process holds the same file, before our exports are resolved.
std::atomic<bool> g_loaded{false};
std::atomic<bool> g_open{false}; // between a successful apiInit and apiEnd

// The state of the single session, reached only through session(), which builds it on first use.
struct Session
{
    // Recursive so that a thread holding an EdiabasApi::Lock can still make api* calls, which lock
    // it again.
    QRecursiveMutex mutex;
    QLibrary library;
    // path, loadError and the two flags above change only under the session mutex; the status
    // getters read them without it (under infoMutex, or atomically), so they never wait for a job.
    QMutex infoMutex;
    QString path;
    QString loadError;
    // Valid only while g_loaded is true.
    Exports fn;
    ApiHandle handle = 0;
    // Stays true after a failed init, so apiErrorCode and apiErrorText can still ask the library
    // why it failed.
    bool handleValid = false; // an init was made; the library can be asked for its error
    // Nonzero only for this layer's own errors (negative LayerError values). While it is set,
    // apiErrorCode and apiErrorText return it instead of asking the library.
    int layerCode = 0;
    QByteArray layerText;
    // apiBreak runs without the session mutex (a job may hold it while EDIABAS hangs): it reads
    // the handle and the break export only under breakMutex and only while breakable. Ending or
    // unloading clears breakable first, so it waits at most for a break already under way.
    QMutex breakMutex;
    bool breakable = false;

    void setBreakable(bool on)
    {
        QMutexLocker locker(&breakMutex);
        breakable = on;
    }

    void setLayerError(int code, const QString &text)
    {
        // Keeps the old text so the comparison below can tell a repeat. For example, two NoLibrary
        // failures with equal text log a single warning.
        const QByteArray previous = std::exchange(layerText, text.toUtf8());
        layerCode = code;
        // Logged once while the same error repeats (a runner retrying without a library).
        if (layerText != previous)
            KLOG_WARN("ediabas", "%s", layerText.constData());
    }
    // Takes infoMutex because loadError() reads the field without the session mutex.
    void setLoadError(const QString &text)
    {
        QMutexLocker locker(&infoMutex);
        loadError = text;
    }
    // Runs before apiInit and apiJob reach the library, and when the session ends or the path
    // changes, so a stale layer error no longer hides the library's own error.
    void clearLayerError()
    {
        layerCode = 0;
        layerText.clear();
    }
};

Session &session()
{
    static Session s;
    return s;
}

// Only the low byte of the library's boolean counts: 1 is true, and 0x100 is false because 0x100 &
// 0xFF is 0.
bool truth(ApiBool value)
{
    return (value & 0xFF) != 0;
}

// Records only the first missing name in missing, so the load error names one export. Every later
// resolve still runs.
template <typename Fn> bool resolve(QLibrary &lib, const char *name, Fn &out, QString &missing)
{
    out = reinterpret_cast<Fn>(lib.resolve(name));
    if (!out && missing.isEmpty())
        missing = QString::fromLatin1(name);
    return out != nullptr;
}

// The caller holds the session mutex. Once loaded it returns true at once, so repeated apiInit
// calls never reload. Each failure stores its reason through setLoadError and leaves g_loaded
// false.
bool loadLocked(Session &s)
{
    if (g_loaded)
        return true;
    if (s.path.isEmpty()) {
        s.setLoadError(QStringLiteral("No EDIABAS API library is configured"));
        return false;
    }
    const QFileInfo info(s.path);
    if (!info.isFile()) {
        s.setLoadError(QStringLiteral("EDIABAS API library %1 does not exist").arg(s.path));
        return false;
    }
    // Giving QLibrary an absolute file name keeps it from looking the name up in the system's
    // search folders.
    s.library.setFileName(info.absoluteFilePath());
    if (!s.library.load()) {
        s.setLoadError(QStringLiteral("EDIABAS API library %1 could not be loaded: %2")
                           .arg(s.path, s.library.errorString()));
        return false;
    }
    QString missing;
    Exports f;
    resolve(s.library, "__apiInit", f.init, missing);
    resolve(s.library, "__apiEnd", f.end, missing);
    resolve(s.library, "__apiJob", f.job, missing);
    resolve(s.library, "__apiState", f.state, missing);
    resolve(s.library, "__apiBreak", f.brk, missing);
    resolve(s.library, "__apiSetConfig", f.setConfig, missing);
    resolve(s.library, "__apiErrorCode", f.errorCode, missing);
    resolve(s.library, "__apiErrorText", f.errorText, missing);
    resolve(s.library, "__apiResultSets", f.resultSets, missing);
    resolve(s.library, "__apiResultNumber", f.resultNumber, missing);
    resolve(s.library, "__apiResultName", f.resultName, missing);
    resolve(s.library, "__apiResultFormat", f.resultFormat, missing);
    resolve(s.library, "__apiResultText", f.resultText, missing);
    resolve(s.library, "__apiResultBinary", f.resultBinary, missing);
    resolve(s.library, "__apiResultChar", f.resultChar, missing);
    resolve(s.library, "__apiResultByte", f.resultByte, missing);
    resolve(s.library, "__apiResultInt", f.resultInt, missing);
    resolve(s.library, "__apiResultWord", f.resultWord, missing);
    resolve(s.library, "__apiResultLong", f.resultLong, missing);
    resolve(s.library, "__apiResultDWord", f.resultDWord, missing);
    resolve(s.library, "__apiResultReal", f.resultReal, missing);
    if (!missing.isEmpty()) {
        s.setLoadError(QStringLiteral("EDIABAS API library %1 lacks the export %2").arg(s.path, missing));
        // Unloaded again so a library that lacks an export is not kept. s.fn keeps its null
        // pointers.
        s.library.unload();
        return false;
    }
    // The table is filled before g_loaded turns true, so any code that sees g_loaded also finds
    // the exports.
    s.fn = f;
    g_loaded = true;
    s.setLoadError(QString());
    KLOG_INFO("ediabas", "loaded EDIABAS API library %s", qUtf8Printable(s.path));
    return true;
}

// Every call that talks to the session checks this first.
bool requireSession(Session &s, const char *call)
{
    if (g_open)
        return true;
    // Before any load attempt loadError is empty, so apiJob reports "apiJob: No EDIABAS API
    // library is loaded". After a failed load the stored reason is used instead.
    if (!g_loaded)
        s.setLayerError(EdiabasApi::NoLibrary,
                        QStringLiteral("%1: %2").arg(QLatin1String(call),
                                                     s.loadError.isEmpty()
                                                         ? QStringLiteral("No EDIABAS API library is loaded")
                                                         : s.loadError));
    else
        s.setLayerError(EdiabasApi::NoSession,
                        QStringLiteral("%1: the EDIABAS session is not open").arg(QLatin1String(call)));
    return false;
}

// The caller holds the session mutex. breakable is cleared first, so apiBreak, which takes only
// breakMutex, cannot call brk on a handle that is being ended. A job still busy is broken before
// end.
void endLocked(Session &s)
{
    if (!g_open)
        return;
    s.setBreakable(false);
    if (s.fn.state(s.handle) == EdiabasApi::ApiBusy)
        s.fn.brk(s.handle);
    s.fn.end(s.handle);
    g_open = false;
    s.handleValid = false;
    s.handle = 0;
    s.clearLayerError();
    KLOG_DEBUG("ediabas", "EDIABAS session ended");
}

// Forces a NUL into the last byte so the buffer reads as a C string even when the library filled
// it to the end. size must be at least 1.
void terminate(char *buffer, int size)
{
    buffer[size - 1] = '\0';
}

} // namespace

// Holds the session mutex for the Lock's lifetime. Because the mutex is recursive, api* calls made
// inside can still lock it.
EdiabasApi::Lock::Lock() : m_locker(&EdiabasApi::mutex()) {}

QRecursiveMutex &EdiabasApi::mutex()
{
    return session().mutex;
}

bool EdiabasApi::setLibraryPath(const QString &absolutePath)
{
    // A relative path is refused before the mutex is taken, so the refusal never waits for a
    // running job.
    if (!absolutePath.isEmpty() && !QFileInfo(absolutePath).isAbsolute()) {
        KLOG_ERROR("ediabas", "refusing relative EDIABAS API library path '%s'",
                   qUtf8Printable(absolutePath));
        return false;
    }
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    const QString clean = absolutePath.isEmpty() ? QString() : QDir::cleanPath(absolutePath);
    // Equal cleaned paths leave the session alone. For example, "/opt/x/../lib/api.so" cleans to
    // "/opt/lib/api.so" and matches that stored path.
    if (clean == s.path)
        return true;
    // The session ends and the old library unloads before the path changes, so no export of the
    // old file is called afterwards.
    endLocked(s);
    if (g_loaded)
        s.library.unload();
    g_loaded = false;
    s.fn = Exports();
    {
        // Under infoMutex because libraryPath() and loadError() read these fields without the
        // session mutex.
        QMutexLocker info(&s.infoMutex);
        s.path = clean;
        s.loadError.clear();
    }
    s.clearLayerError();
    KLOG_INFO("ediabas", "EDIABAS API library path set to '%s'", qUtf8Printable(clean));
    return true;
}

QString EdiabasApi::libraryPath()
{
    Session &s = session();
    QMutexLocker locker(&s.infoMutex);
    return s.path;
}

bool EdiabasApi::load()
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    const bool ok = loadLocked(s);
    if (!ok)
        KLOG_ERROR("ediabas", "%s", qUtf8Printable(s.loadError));
    return ok;
}

bool EdiabasApi::isLoaded()
{
    return g_loaded;
}

QString EdiabasApi::loadError()
{
    Session &s = session();
    QMutexLocker locker(&s.infoMutex);
    return s.loadError;
}

bool EdiabasApi::isSessionOpen()
{
    return g_open;
}

// An open session is returned as is. handleValid is set even when init fails, so the library's
// error can be read. g_open and breakable turn on only on success.
bool apiInit()
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    if (g_open)
        return true;
    if (!loadLocked(s)) {
        s.setLayerError(EdiabasApi::NoLibrary, QStringLiteral("apiInit: %1").arg(s.loadError));
        return false;
    }
    s.clearLayerError();
    ApiHandle handle = 0;
    const bool ok = truth(s.fn.init(&handle));
    s.handle = handle;
    s.handleValid = true;
    g_open = ok;
    if (ok)
        s.setBreakable(true);
    KLOG_DEBUG("ediabas", "apiInit %s", ok ? "succeeded" : "failed");
    return ok;
}

void apiEnd()
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    endLocked(s);
}

// Null arguments reach the export as empty strings. Nothing is returned: callers poll apiState and
// read the error getters.
void apiJob(const char *ecu, const char *job, const char *para, const char *resultFilter)
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    if (!requireSession(s, "apiJob"))
        return;
    s.clearLayerError();
    s.fn.job(s.handle, ecu ? ecu : "", job ? job : "", para ? para : "", resultFilter ? resultFilter : "");
}

int apiState()
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    // After a failed apiInit the state is an error whose reason stays the library's.
    if (!g_open && g_loaded && s.handleValid && s.layerCode == 0)
        return EdiabasApi::ApiError;
    if (!requireSession(s, "apiState"))
        return EdiabasApi::ApiError;
    // Only the low byte of the library's state is passed on, as in truth().
    return s.fn.state(s.handle) & 0xFF;
}

// Takes only breakMutex. breakable is true only between a successful apiInit and endLocked, so brk
// runs only while the exports are loaded and the handle is open.
void apiBreak()
{
    // Never waits for a running call: that call is what the break is for.
    Session &s = session();
    QMutexLocker locker(&s.breakMutex);
    if (s.breakable)
        s.fn.brk(s.handle);
}

bool apiSetConfig(const char *name, const char *value)
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    // The && stops before the export is called when there is no session.
    return requireSession(s, "apiSetConfig") && truth(s.fn.setConfig(s.handle, name, value));
}

// The layer error comes first. Next comes the library's own code whenever an init handle exists
// and the library is loaded, which includes the state after a failed init. Otherwise the result is
// 0.
int apiErrorCode()
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    if (s.layerCode != 0)
        return s.layerCode;
    if (s.handleValid && g_loaded)
        return s.fn.errorCode(s.handle);
    return 0;
}

QByteArray apiErrorText()
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    if (s.layerCode != 0)
        return s.layerText;
    if (!s.handleValid || !g_loaded)
        return {};
    // Zeroed and then terminated, so the copy stops at a NUL within ApiErrorTextSize bytes even
    // when the library writes nothing.
    char buffer[ApiErrorTextSize];
    std::memset(buffer, 0, sizeof buffer);
    s.fn.errorText(s.handle, buffer, ApiErrorTextSize);
    terminate(buffer, ApiErrorTextSize);
    return QByteArray(buffer);
}

// This and each result getter below return false without calling the library when requireSession
// fails, and leave their out-parameters untouched.
bool apiResultSets(quint16 *sets)
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    return requireSession(s, "apiResultSets") && truth(s.fn.resultSets(s.handle, sets));
}

bool apiResultNumber(quint16 *results, quint16 set)
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    return requireSession(s, "apiResultNumber") && truth(s.fn.resultNumber(s.handle, results, set));
}

bool apiResultName(char *name, quint16 index, quint16 set)
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    if (!requireSession(s, "apiResultName"))
        return false;
    const bool ok = truth(s.fn.resultName(s.handle, name, index, set));
    // Writes a NUL at name[ApiResultBufferSize - 1] even when the call fails, so name must hold
    // that many bytes.
    terminate(name, ApiResultBufferSize);
    return ok;
}

bool apiResultFormat(int *format, const char *result, quint16 set)
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    return requireSession(s, "apiResultFormat") && truth(s.fn.resultFormat(s.handle, format, result, set));
}

bool apiResultText(char *text, const char *result, quint16 set, const char *format)
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    if (!requireSession(s, "apiResultText"))
        return false;
    const bool ok = truth(s.fn.resultText(s.handle, text, result, set, format ? format : ""));
    terminate(text, ApiResultBufferSize);
    return ok;
}

bool apiResultBinary(unsigned char *buffer, quint16 *length, const char *result, quint16 set)
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    if (!requireSession(s, "apiResultBinary"))
        return false;
    const bool ok = truth(s.fn.resultBinary(s.handle, buffer, length, result, set));
    // A reported length above ApiResultBufferSize is cut to ApiResultBufferSize, so a caller
    // copying *length bytes stays inside the buffer.
    if (*length > ApiResultBufferSize)
        *length = ApiResultBufferSize;
    return ok;
}

namespace {
// The member pointer picks which export of s.fn to call, so the seven typed getters share one
// locked path. call names the getter in layer errors.
template <typename T, typename Fn>
bool typedResult(const char *call, Fn Exports::*member, T *value, const char *result, quint16 set)
{
    Session &s = session();
    QMutexLocker locker(&s.mutex);
    return requireSession(s, call) && truth((s.fn.*member)(s.handle, value, result, set));
}
} // namespace

bool apiResultChar(char *value, const char *result, quint16 set)
{
    return typedResult("apiResultChar", &Exports::resultChar, value, result, set);
}

bool apiResultByte(quint8 *value, const char *result, quint16 set)
{
    return typedResult("apiResultByte", &Exports::resultByte, value, result, set);
}

bool apiResultInt(qint16 *value, const char *result, quint16 set)
{
    return typedResult("apiResultInt", &Exports::resultInt, value, result, set);
}

bool apiResultWord(quint16 *value, const char *result, quint16 set)
{
    return typedResult("apiResultWord", &Exports::resultWord, value, result, set);
}

bool apiResultLong(qint32 *value, const char *result, quint16 set)
{
    return typedResult("apiResultLong", &Exports::resultLong, value, result, set);
}

bool apiResultDWord(quint32 *value, const char *result, quint16 set)
{
    return typedResult("apiResultDWord", &Exports::resultDWord, value, result, set);
}

bool apiResultReal(double *value, const char *result, quint16 set)
{
    return typedResult("apiResultReal", &Exports::resultReal, value, result, set);
}
