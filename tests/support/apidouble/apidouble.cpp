// Test double of an EDIABAS API library. Its behaviour comes from a JSON script that the test
// hands over through apiDoubleSetScript (see tests/support/apidouble.h), or from an INPA
// simulator definition (apiDoubleSetSimulator); every session call is written to a trace the
// test reads back with apiDoubleTrace.
#include "ediabas/apiexports.h"
#include "inpahost/ediabassimulator.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
// Exports each function under its plain C name, so a loader can find it by name with
// GetProcAddress or dlsym.
#define DOUBLE_EXPORT extern "C" __declspec(dllexport)
#else
#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Internal form of a result, built from script JSON or from a simulator result. value is text, and
// hexadecimal digits for binary.
struct Result
{
    QByteArray name;
    int format = 6;
    QByteArray value;
};

// One scripted answer. ecu, job and argument select which apiJob calls it answers; the other
// fields set busy time, final state, errors and results.
struct Job
{
    QByteArray ecu;      // empty: any
    QByteArray job;      // empty: any
    QByteArray argument; // empty: any
    QByteArray memoryImage;
    int addressField = -1;
    int lengthField = -1;
    QByteArray memoryResult;
    int busyPolls = 0;
    int busyMs = 0;
    bool busyForever = false;
    int state = 1;
    int errorCode = 0;
    QByteArray errorText;
    int breakErrorCode = 0;
    QByteArray breakErrorText;
    bool breakIgnored = false;    // stays busy through apiBreak
    bool blockUntilBreak = false; // apiJob itself returns only after apiBreak
    QList<QList<Result>> sets;    // sets[0] is result set 1
    // Only applySimulator sets it, so a simulated job can report a set count that differs from the
    // sets it carries.
    int setCount = -1;            // apiResultSets answers this when not negative, else the sets
};

// All state of the double, one process-wide instance reached through state(). Each export that
// reads or writes it locks mutex first, and apiJob waits on broke with that same mutex.
struct Double
{
    QMutex mutex;
    QWaitCondition broke; // woken by apiBreak
    bool initOk = true;
    int initErrorCode = 0;
    QByteArray initErrorText;
    QList<Job> jobs;

    // Handles count up from 101, one per successful apiInit, so a handle from an earlier session
    // fails checkHandle.
    ApiHandle nextHandle = 100;
    ApiHandle handle = 0;
    bool open = false;
    // Set by a failed apiInit so that apiErrorCode and apiErrorText report the init error instead
    // of a job's.
    bool initFailed = false;

    // hasJob, current and the fields down to broken describe the last apiJob; apiInit and apiEnd
    // clear hasJob.
    bool hasJob = false;
    Job current;
    QByteArray currentName;
    int pollsLeft = 0;
    QElapsedTimer since;
    bool broken = false;

    QByteArray trace;
    // Each *Copy buffer keeps the text returned by a control export alive after the mutex is
    // released; the pointer holds until the next call of that export replaces the copy.
    QByteArray traceCopy;
    // The trace with the calling thread's tag before each line.
    QByteArray threadTrace;
    QByteArray threadTraceCopy;
    // Every API call with the calling thread's tag, for tests about interleaving.
    QByteArray calls;
    QByteArray callsCopy;

    // Writes the line to both the plain and the thread-tagged trace, so the two always hold the
    // same entries in the same order.
    void log(const QByteArray &line)
    {
        trace += line;
        trace += '\n';
        threadTrace += 'T' + QByteArray::number(threadTag()) + ' ' + line + '\n';
    }

    // Unlike log, this records every export call, result reads and apiState included.
    void call(const char *fn) { calls += 'T' + QByteArray::number(threadTag()) + ' ' + fn + '\n'; }

    // A thread takes a number on its first call and keeps it for its life, numbered from 1 in
    // order of first use; the atomic counter keeps two new threads from taking the same number.
    static int threadTag()
    {
        static std::atomic<int> next{1};
        thread_local const int tag = next++;
        return tag;
    }

    // A wrong handle, or any handle while no session is open, is logged as BADHANDLE, and the
    // caller returns its failure value.
    bool checkHandle(ApiHandle h, const char *fn)
    {
        if (open && h == handle)
            return true;
        log(QByteArray("BADHANDLE ") + fn);
        return false;
    }

    // A break ends busy unless breakIgnored is set. Otherwise the job stays busy while busyForever
    // holds, polls remain or busyMs has not passed since apiJob. Example: busyPolls 2 alone gives
    // two busy apiState answers, then the scripted state.
    bool busy() const
    {
        if (!hasJob || (broken && !current.breakIgnored))
            return false;
        return current.busyForever || pollsLeft > 0 ||
               (current.busyMs > 0 && since.elapsed() < current.busyMs);
    }

    // Results are there once the job has finished without being broken off.
    const QList<Result> *resultSet(uint16_t set) const
    {
        // set counts from 1, so set 1 maps to sets[0]. Set 0, a set past the last, a busy job or a
        // broken job all give null.
        if (!hasJob || busy() || broken || set < 1 || set > current.sets.size())
            return nullptr;
        return &current.sets.at(set - 1);
    }

    // Names match exactly and case-sensitively; with duplicate names in one set, the first one
    // wins.
    const Result *find(const char *name, uint16_t set) const
    {
        const QList<Result> *results = resultSet(set);
        if (!results || !name)
            return nullptr;
        for (const Result &r : *results)
            if (r.name == name)
                return &r;
        return nullptr;
    }
};

// A function-local static, so the environment lambdas below can use it while the library loads
// without depending on initialisation order.
Double &state()
{
    static Double d;
    return d;
}

// Copies at most size - 1 bytes and always adds a terminator, so size must be at least 1. Example:
// "ABCDEF" with size 4 gives "ABC".
void copyText(char *buf, int size, const QByteArray &text)
{
    const int n = qMin<int>(text.size(), size - 1);
    std::memcpy(buf, text.constData(), n);
    buf[n] = '\0';
}

// A missing key takes its default: -1 for addressField and lengthField, 1 for state, 6 for a
// result format, and zero, false or empty for the rest.
Job parseJob(const QJsonObject &o)
{
    Job j;
    j.ecu = o.value("ecu").toString().toUtf8();
    j.job = o.value("job").toString().toUtf8();
    j.argument = o.value("argument").toString().toUtf8();
    // memoryImage arrives as hexadecimal text; QByteArray::fromHex skips characters that are not
    // hex digits.
    j.memoryImage = QByteArray::fromHex(o.value("memoryImage").toString().toLatin1());
    j.addressField = o.value("addressField").toInt(-1);
    j.lengthField = o.value("lengthField").toInt(-1);
    j.memoryResult = o.value("memoryResult").toString().toUtf8();
    j.busyPolls = o.value("busyPolls").toInt();
    j.busyMs = o.value("busyMs").toInt();
    j.busyForever = o.value("busyForever").toBool();
    j.state = o.value("state").toInt(1);
    j.errorCode = o.value("errorCode").toInt();
    j.errorText = o.value("errorText").toString().toUtf8();
    j.breakErrorCode = o.value("breakErrorCode").toInt();
    j.breakErrorText = o.value("breakErrorText").toString().toUtf8();
    j.breakIgnored = o.value("breakIgnored").toBool();
    j.blockUntilBreak = o.value("blockUntilBreak").toBool();
    // Set order is kept: the n-th JSON array becomes result set n.
    for (const QJsonValue &setValue : o.value("sets").toArray()) {
        QList<Result> set;
        for (const QJsonValue &rv : setValue.toArray()) {
            const QJsonObject ro = rv.toObject();
            set.append({ro.value("name").toString().toUtf8(), ro.value("format").toInt(6),
                        ro.value("value").toString().toUtf8()});
        }
        j.sets.append(set);
    }
    return j;
}

void applyScript(Double &d, const QByteArray &json)
{
    // Invalid JSON gives an empty object, so init defaults to ok and the job list ends up empty.
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    const QJsonObject init = o.value("init").toObject();
    d.initOk = init.value("ok").toBool(true);
    d.initErrorCode = init.value("errorCode").toInt();
    d.initErrorText = init.value("errorText").toString().toUtf8();
    // Only the script is replaced. The session state (open, handle and the current job) is left as
    // it is.
    d.jobs.clear();
    for (const QJsonValue &jv : o.value("jobs").toArray())
        d.jobs.append(parseJob(jv.toObject()));
    // The returned copies are not cleared, so a pointer handed out earlier keeps the old text
    // until its next read.
    d.trace.clear();
    d.threadTrace.clear();
    d.calls.clear();
}

// A simulator result as the API reports it: its format and its value as text.
Result simulatorResult(const QString &name, const Inpa::SimResult &r)
{
    // Example: type int with value 42 gives format 2 and "42". Binary text "AB" gives format 7 and
    // "4142". Any other type is passed on as text, format 6.
    Result out;
    out.name = name.toUtf8();
    if (r.type == QLatin1String("int")) {
        out.format = 2;
        out.value = QByteArray::number(r.toInt());
    } else if (r.type == QLatin1String("real")) {
        out.format = 8;
        // FloatingPointShortest prints the fewest digits that read back as the same double, e.g.
        // 0.1 instead of 0.10000000000000001.
        out.value = QByteArray::number(r.toReal(), 'g', QLocale::FloatingPointShortest);
    } else if (r.type == QLatin1String("bool")) {
        out.format = 1;
        out.value = r.toInt() != 0 ? "1" : "0";
    } else if (r.type == QLatin1String("binary")) {
        out.format = 7;
        out.value = r.toText().toUtf8().toHex().toUpper();
    } else {
        out.format = 6;
        out.value = r.toText().toUtf8();
    }
    return out;
}

// The jobs of a simulator definition: "results" is set 1 (before the names of "resultsBySet" 1),
// "resultsBySet" n is set n, "sets" the set count. Any other job ends in APIERROR with the
// simulator's error code and text. System results and set 0 are not carried over.
bool applySimulator(Double &d, const QString &path)
{
    // A definition that fails to load changes nothing, so the previous script stays; the error is
    // written to stderr.
    Inpa::EdiabasSimulator sim;
    if (!sim.loadDefinition(path)) {
        std::fprintf(stderr, "EDIABAS test double: %s\n", sim.lastError.toLocal8Bit().constData());
        return false;
    }
    d.initOk = true;
    d.initErrorCode = 0;
    d.initErrorText.clear();
    d.jobs.clear();
    // A simulator job matches by job name only; its ecu and argument stay empty and so match
    // anything.
    for (auto it = sim.jobs.cbegin(); it != sim.jobs.cend(); ++it) {
        Job j;
        j.job = it.key().toUtf8();
        j.setCount = it->sets;
        // highest is the number of sets to build: 1 if the job has plain results, raised to the
        // largest resultsBySet key. Example: plain results plus keys 1 and 3 give sets 1, 2 and 3,
        // with set 2 empty.
        int highest = it->results.isEmpty() ? 0 : 1;
        for (auto set = it->resultsBySet.cbegin(); set != it->resultsBySet.cend(); ++set)
            highest = qMax(highest, set.key());
        for (int n = 1; n <= highest; ++n) {
            QList<Result> results;
            const QMap<QString, Inpa::SimResult> bySet = it->resultsBySet.value(n);
            // In set 1 the plain results come first, and a name that is also in resultsBySet 1 is
            // added only once, from results.
            if (n == 1)
                for (auto r = it->results.cbegin(); r != it->results.cend(); ++r)
                    results.append(simulatorResult(r.key(), r.value()));
            for (auto r = bySet.cbegin(); r != bySet.cend(); ++r)
                if (n != 1 || !it->results.contains(r.key()))
                    results.append(simulatorResult(r.key(), r.value()));
            j.sets.append(results);
        }
        d.jobs.append(j);
    }
    // Appended last, and with empty ecu, job and argument, so it answers only jobs that none of
    // the simulator's entries matched.
    Job unknown;
    unknown.state = 3;
    unknown.errorCode = Inpa::EdiabasSimulator::kJobNotFoundCode;
    unknown.errorText = Inpa::EdiabasSimulator::kJobNotFoundText;
    // apiResultSets reports 0 sets for it.
    unknown.setCount = 0;
    d.jobs.append(unknown);
    d.trace.clear();
    d.threadTrace.clear();
    d.calls.clear();
    return true;
}

// A program that loads the double without the tests' control interface (korvu-js) gives its
// script in the file named by KORVU_APIDOUBLE_SCRIPT, read as the library is loaded.
const bool g_environmentScript = [] {
    const QByteArray path = qgetenv("KORVU_APIDOUBLE_SCRIPT");
    if (path.isEmpty())
        return false;
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "EDIABAS test double: cannot read KORVU_APIDOUBLE_SCRIPT %s\n",
                     path.constData());
        return false;
    }
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    applyScript(d, file.readAll());
    return true;
}();

// Or a simulator definition, in the file named by KORVU_APIDOUBLE_SIMULATOR.
const bool g_environmentSimulator = [] {
    const QByteArray path = qgetenv("KORVU_APIDOUBLE_SIMULATOR");
    if (path.isEmpty())
        return false;
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    return applySimulator(d, QFile::decodeName(path));
}();

// Shared body of the numeric result getters. The text value is parsed as a double, a signed or an
// unsigned 64-bit number according to T, then narrowed with static_cast. Example: "300" read into
// a uint8_t succeeds and stores 44; "12a" fails.
template <typename T> ApiBool typed(ApiHandle h, const char *fn, T *out, const char *name, uint16_t set)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    // The call is recorded before the handle check, so calls lists calls with bad handles too.
    d.call(fn);
    if (!d.checkHandle(h, fn))
        return 0;
    const Result *r = d.find(name, set);
    if (!r || !out)
        return 0;
    bool ok = false;
    if constexpr (std::is_floating_point_v<T>) {
        *out = r->value.toDouble(&ok);
    } else if constexpr (std::is_signed_v<T>) {
        *out = static_cast<T>(r->value.toLongLong(&ok));
    } else {
        *out = static_cast<T>(r->value.toULongLong(&ok));
    }
    return ok ? 1 : 0;
}

} // namespace

// ---- control interface of the tests ----

DOUBLE_EXPORT void apiDoubleSetScript(const char *json)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    // A null pointer is read as an empty object: default init and no jobs.
    applyScript(d, QByteArray(json ? json : "{}"));
}

// The running job stops being busy, as if its time were up (a test's gate instead of a clock).
DOUBLE_EXPORT void apiDoubleFinishJob()
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    // Only the running copy in current changes, not the scripted entry, so the next apiJob that
    // matches the same entry is busy again. broken and blockUntilBreak are left alone.
    d.current.busyForever = false;
    d.current.busyMs = 0;
    d.pollsLeft = 0;
}

// Jobs from the simulator definition in the file (UTF-8 path); 0 when it does not load.
DOUBLE_EXPORT int apiDoubleSetSimulator(const char *path)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    return applySimulator(d, QString::fromUtf8(path ? path : "")) ? 1 : 0;
}

// Every API call since the last script, one per line as "T<thread tag> <function>".
DOUBLE_EXPORT const char *apiDoubleCalls()
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.callsCopy = d.calls;
    return d.callsCopy.constData();
}

// The tag the calling thread carries in apiDoubleCalls.
DOUBLE_EXPORT int apiDoubleThreadTag()
{
    // Needs no lock: the tag is per thread and its counter is atomic.
    return Double::threadTag();
}

// The trace with "T<thread tag> " before each line; valid until the next call.
DOUBLE_EXPORT const char *apiDoubleThreadTrace()
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.threadTraceCopy = d.threadTrace;
    return d.threadTraceCopy.constData();
}

// The calls since the last script, one per line; valid until the next call.
DOUBLE_EXPORT const char *apiDoubleTrace()
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.traceCopy = d.trace;
    return d.traceCopy.constData();
}

DOUBLE_EXPORT int apiDoubleSessionOpen()
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    return d.open ? 1 : 0;
}

// ---- the EDIABAS API ----

DOUBLE_EXPORT ApiBool __apiInit(ApiHandle *handle)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.call("apiInit");
    d.log("apiInit");
    // A second init is logged but still succeeds with a new handle, and the old handle then fails
    // checkHandle.
    if (d.open)
        d.log("INIT WHILE OPEN");
    // Any earlier job is forgotten, whether this init succeeds or fails.
    d.hasJob = false;
    if (!d.initOk) {
        d.initFailed = true;
        d.open = false;
        *handle = 0;
        return 0;
    }
    d.initFailed = false;
    d.open = true;
    d.handle = ++d.nextHandle;
    *handle = d.handle;
    return 1;
}

DOUBLE_EXPORT void __apiEnd(ApiHandle h)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.call("apiEnd");
    if (!d.checkHandle(h, "apiEnd"))
        return;
    // Logged before the apiEnd line, so the trace reads END WHILE BUSY and then apiEnd.
    if (d.busy())
        d.log("END WHILE BUSY");
    d.log("apiEnd");
    d.open = false;
    d.hasJob = false;
}

DOUBLE_EXPORT void __apiJob(ApiHandle h, const char *ecu, const char *job, const char *para,
                            const char *filter)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.call("apiJob");
    if (!d.checkHandle(h, "apiJob"))
        return;
    // The filter is appended only when it is non-empty.
    d.log(QByteArray("apiJob ") + ecu + ' ' + job + ' ' + para +
          (filter && *filter ? QByteArray(" ") + filter : ""));
    // Reset first, so a job that no entry matches runs as a default Job: not busy, state 1, no
    // sets.
    d.current = Job();
    // The first match in script order wins, so a specific entry must come before any catch-all
    // entry.
    for (const Job &j : d.jobs) {
        if ((j.ecu.isEmpty() || j.ecu == ecu) && (j.job.isEmpty() || j.job == job) &&
            (j.argument.isEmpty() || j.argument == para)) {
            d.current = j;
            break;
        }
    }
    // Example: argument "0x10;4" with addressField 0 and lengthField 1 on a 32-byte image adds
    // memoryResult holding bytes 16 to 19. mid cuts at the end of the image, so a longer length
    // gives fewer bytes; an address at or past the end adds nothing.
    if (d.current.addressField >= 0) {
        // The block the argument asks for, as far as the image reaches.
        const QList<QByteArray> fields = QByteArray(para ? para : "").split(';');
        QByteArray address = fields.value(d.current.addressField).trimmed();
        if (address.startsWith("0x") || address.startsWith("0X"))
            address = address.mid(2);
        bool addressOk = false;
        bool lengthOk = false;
        const qint64 from = address.toLongLong(&addressOk, 16);
        const qint64 length = fields.value(d.current.lengthField).trimmed().toLongLong(&lengthOk);
        if (addressOk && lengthOk && from >= 0 && length >= 0 && from < d.current.memoryImage.size()) {
            if (d.current.sets.isEmpty())
                d.current.sets.append(QList<Result>());
            d.current.sets[0].append(
                {d.current.memoryResult, 7, d.current.memoryImage.mid(from, length).toHex().toUpper()});
        }
    }
    d.currentName = job;
    d.hasJob = true;
    d.broken = false;
    // pollsLeft and since restart for each job, so busyPolls and busyMs count from this call.
    d.pollsLeft = d.current.busyPolls;
    // The wait below releases the mutex while blocked, so other threads' calls, apiBreak among
    // them, can run; the loop checks broken again after each wake.
    d.since.start();
    // A wedged call: the caller's thread stays inside apiJob until another thread breaks it.
    while (d.current.blockUntilBreak && !d.broken)
        d.broke.wait(&d.mutex);
}

DOUBLE_EXPORT int __apiState(ApiHandle h)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.call("apiState");
    if (!d.checkHandle(h, "apiState"))
        return 3;
    // With no job since apiInit, this answers 1, the same state a default Job has.
    if (!d.hasJob)
        return 1;
    if (d.busy()) {
        // Each busy answer uses up one poll.
        if (d.pollsLeft > 0)
            --d.pollsLeft;
        return 0;
    }
    // Once no longer busy, a broken job answers 2 whatever its scripted state.
    if (d.broken)
        return 2;
    return d.current.state;
}

DOUBLE_EXPORT void __apiBreak(ApiHandle h)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.call("apiBreak");
    if (!d.checkHandle(h, "apiBreak"))
        return;
    d.log("apiBreak");
    // With no job, nothing is marked broken, but any waiter is still woken.
    if (d.hasJob)
        d.broken = true;
    // Wakes a thread held in apiJob by blockUntilBreak; that thread continues only after this call
    // releases the mutex.
    d.broke.wakeAll();
}

DOUBLE_EXPORT ApiBool __apiSetConfig(ApiHandle h, const char *name, const char *value)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.call("apiSetConfig");
    if (!d.checkHandle(h, "apiSetConfig"))
        return 0;
    d.log(QByteArray("apiSetConfig ") + name + '=' + value);
    return 1;
}

DOUBLE_EXPORT int __apiErrorCode(ApiHandle)
{
    // The handle is not checked, so the init error stays readable after a failed apiInit that
    // handed out handle 0.
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.call("apiErrorCode");
    // The init failure comes first, then a finished job's code; while a job is busy, or before any
    // job, the answer is 0.
    if (d.initFailed)
        return d.initErrorCode;
    if (!d.hasJob || d.busy())
        return 0;
    // A broken job reports breakErrorCode instead of errorCode; with setHeldJob's default, that is
    // 0.
    return d.broken ? d.current.breakErrorCode : d.current.errorCode;
}

DOUBLE_EXPORT void __apiErrorText(ApiHandle, char *buf, int bufSize)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.call("apiErrorText");
    QByteArray text;
    if (d.initFailed)
        text = d.initErrorText;
    else if (d.hasJob && !d.busy())
        text = d.broken ? d.current.breakErrorText : d.current.errorText;
    // The text is cut to bufSize - 1 bytes plus a terminator.
    if (buf && bufSize > 0)
        copyText(buf, bufSize, text);
}

DOUBLE_EXPORT ApiBool __apiResultSets(ApiHandle h, uint16_t *sets)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.call("apiResultSets");
    // Fails while the job is busy or after a break, the same as the result reads.
    if (!d.checkHandle(h, "apiResultSets") || !d.hasJob || d.busy() || d.broken)
        return 0;
    *sets = static_cast<uint16_t>(d.current.setCount >= 0 ? d.current.setCount : d.current.sets.size());
    return 1;
}

DOUBLE_EXPORT ApiBool __apiResultNumber(ApiHandle h, uint16_t *results, uint16_t set)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.call("apiResultNumber");
    if (!d.checkHandle(h, "apiResultNumber"))
        return 0;
    const QList<Result> *r = d.resultSet(set);
    if (!r)
        return 0;
    *results = static_cast<uint16_t>(r->size());
    return 1;
}

DOUBLE_EXPORT ApiBool __apiResultName(ApiHandle h, char *buf, uint16_t index, uint16_t set)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.call("apiResultName");
    if (!d.checkHandle(h, "apiResultName"))
        return 0;
    const QList<Result> *r = d.resultSet(set);
    // index counts from 1, like set.
    if (!r || index < 1 || index > r->size())
        return 0;
    // copyText cuts the name to ApiResultBufferSize - 1 bytes and adds a terminator.
    copyText(buf, ApiResultBufferSize, r->at(index - 1).name);
    return 1;
}

DOUBLE_EXPORT ApiBool __apiResultFormat(ApiHandle h, int *format, const char *name, uint16_t set)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.call("apiResultFormat");
    if (!d.checkHandle(h, "apiResultFormat"))
        return 0;
    const Result *r = d.find(name, set);
    if (!r)
        return 0;
    *format = r->format;
    return 1;
}

DOUBLE_EXPORT ApiBool __apiResultText(ApiHandle h, char *buf, const char *name, uint16_t set, const char *)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.call("apiResultText");
    if (!d.checkHandle(h, "apiResultText"))
        return 0;
    const Result *r = d.find(name, set);
    if (!r)
        return 0;
    copyText(buf, ApiResultBufferSize, r->value);
    return 1;
}

DOUBLE_EXPORT ApiBool __apiResultBinary(ApiHandle h, unsigned char *buf, uint16_t *length, const char *name,
                                        uint16_t set)
{
    Double &d = state();
    QMutexLocker locker(&d.mutex);
    d.call("apiResultBinary");
    if (!d.checkHandle(h, "apiResultBinary"))
        return 0;
    const Result *r = d.find(name, set);
    if (!r)
        return 0;
    // value holds hexadecimal text, so decoding halves its length, e.g. "0A1B" gives two bytes;
    // the result is cut to ApiResultBufferSize bytes.
    const QByteArray bytes = QByteArray::fromHex(r->value).left(ApiResultBufferSize);
    std::memcpy(buf, bytes.constData(), bytes.size());
    *length = static_cast<uint16_t>(bytes.size());
    return 1;
}

DOUBLE_EXPORT ApiBool __apiResultChar(ApiHandle h, char *v, const char *name, uint16_t set)
{
    // Parsed as a signed 64-bit value and narrowed to one char, e.g. "321" stores 65.
    qint64 wide = 0;
    const ApiBool ok = typed<qint64>(h, "apiResultChar", &wide, name, set);
    if (ok)
        *v = static_cast<char>(wide);
    return ok;
}

DOUBLE_EXPORT ApiBool __apiResultByte(ApiHandle h, uint8_t *v, const char *name, uint16_t set)
{
    return typed(h, "apiResultByte", v, name, set);
}

DOUBLE_EXPORT ApiBool __apiResultInt(ApiHandle h, int16_t *v, const char *name, uint16_t set)
{
    return typed(h, "apiResultInt", v, name, set);
}

DOUBLE_EXPORT ApiBool __apiResultWord(ApiHandle h, uint16_t *v, const char *name, uint16_t set)
{
    return typed(h, "apiResultWord", v, name, set);
}

DOUBLE_EXPORT ApiBool __apiResultLong(ApiHandle h, int32_t *v, const char *name, uint16_t set)
{
    return typed(h, "apiResultLong", v, name, set);
}

DOUBLE_EXPORT ApiBool __apiResultDWord(ApiHandle h, uint32_t *v, const char *name, uint16_t set)
{
    return typed(h, "apiResultDWord", v, name, set);
}

DOUBLE_EXPORT ApiBool __apiResultReal(ApiHandle h, double *v, const char *name, uint16_t set)
{
    return typed(h, "apiResultReal", v, name, set);
}
