/*
 * Turns ApiDoubleScript and its jobs into the compact JSON text the double library reads, and
 * forwards each ApiDouble call to a control function that the library exports by name. symbol
 * loads the library at path() on first use and looks the named function up in it. control casts
 * that address to the function type the caller gives. Text returned for trace, threadTrace and
 * calls is split into one entry per line.
 */
#include "apidouble.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The double is opened natively, not through QLibrary: Qt 6.4's QLibrary::unload in the API
// layer unmaps a library that another QLibrary instance still holds.
void *symbol(const char *name)
{
#ifdef Q_OS_WIN
    // Static, so the library is loaded on the first lookup only; every later symbol call reuses
    // this module, and nothing here releases it.
    static HMODULE module = LoadLibraryW(reinterpret_cast<const wchar_t *>(ApiDouble::path().utf16()));
    void *fn = module ? reinterpret_cast<void *>(GetProcAddress(module, name)) : nullptr;
#else
    // RTLD_NODELETE keeps the library mapped even after a dlclose elsewhere drops its count;
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than
    // on a later call.
    static void *module = dlopen(QFile::encodeName(ApiDouble::path()).constData(), RTLD_NOW | RTLD_NODELETE);
    void *fn = module ? dlsym(module, name) : nullptr;
#endif
    // A missing library or export ends the run through qFatal instead of returning null, so no
    // caller checks the pointer.
    if (!fn)
        qFatal("cannot reach %s in the EDIABAS test double %s", name, qPrintable(ApiDouble::path()));
    return fn;
}

// Fn must match the export's real signature: the cast is not checked, and a wrong type is only
// seen when the call misbehaves.
template <typename Fn> Fn control(const char *name)
{
    return reinterpret_cast<Fn>(symbol(name));
}

// The keys must be the ones the double's parser reads. memoryImage travels as lowercase
// hexadecimal text, e.g. bytes 0x12 0xAB become "12ab".
QJsonObject toJson(const ApiDoubleJob &job)
{
    QJsonArray sets;
    // Each inner list becomes one JSON array in the same order, so the first array is result set
    // 1.
    for (const QList<ApiDoubleResult> &set : job.sets) {
        QJsonArray results;
        for (const ApiDoubleResult &r : set)
            results.append(QJsonObject{{"name", QString::fromUtf8(r.name)},
                                       {"format", r.format},
                                       {"value", QString::fromUtf8(r.value)}});
        sets.append(results);
    }
    return QJsonObject{{"ecu", QString::fromUtf8(job.ecu)},
                       {"job", QString::fromUtf8(job.job)},
                       {"argument", QString::fromUtf8(job.argument)},
                       {"memoryImage", QString::fromLatin1(job.memoryImage.toHex())},
                       {"addressField", job.addressField},
                       {"lengthField", job.lengthField},
                       {"memoryResult", QString::fromUtf8(job.memoryResult)},
                       {"busyPolls", job.busyPolls},
                       {"busyMs", job.busyMs},
                       {"busyForever", job.busyForever},
                       {"state", job.state},
                       {"errorCode", job.errorCode},
                       {"errorText", QString::fromUtf8(job.errorText)},
                       {"breakErrorCode", job.breakErrorCode},
                       {"breakErrorText", QString::fromUtf8(job.breakErrorText)},
                       {"breakIgnored", job.breakIgnored},
                       {"blockUntilBreak", job.blockUntilBreak},
                       {"sets", sets}};
}

} // namespace

ApiDoubleJob &ApiDoubleJob::result(const QByteArray &name, int format, const QByteArray &value)
{
    // With no sets yet, an empty set 1 is created first. result only ever appends to sets[0], so
    // set 2 and later must be filled through sets directly.
    if (sets.isEmpty())
        sets.append(QList<ApiDoubleResult>());
    sets[0].append({name, format, value});
    return *this;
}

namespace ApiDouble {

QString path()
{
    return QStringLiteral(KORVU_APIDOUBLE_PATH);
}

QByteArray scriptJson(const ApiDoubleScript &script)
{
    QJsonArray jobs;
    for (const ApiDoubleJob &j : script.jobs)
        jobs.append(toJson(j));
    // init.ok, errorCode and errorText decide how apiInit answers.
    const QJsonObject o{{"init", QJsonObject{{"ok", script.initOk},
                                             {"errorCode", script.initErrorCode},
                                             {"errorText", QString::fromUtf8(script.initErrorText)}}},
                        {"jobs", jobs}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void setScript(const ApiDoubleScript &script)
{
    // The JSON buffer lives only until the end of this statement; the double parses it during the
    // call.
    control<void (*)(const char *)>("apiDoubleSetScript")(scriptJson(script).constData());
}

void setHeldJob(const QByteArray &ecu, const QByteArray &job, int breakErrorCode)
{
    ApiDoubleJob held;
    held.ecu = ecu;
    held.job = job;
    // Argument stays empty, so this entry matches any argument to this ECU and job. Since it is
    // the only entry, every other job finishes at once with no results.
    held.blockUntilBreak = true;
    held.breakErrorCode = breakErrorCode;
    ApiDoubleScript script;
    script.jobs = {held};
    setScript(script);
}

void finishJob()
{
    control<void (*)()>("apiDoubleFinishJob")();
}

bool setSimulator(const QString &definitionPath)
{
    // The export answers nonzero when the definition loaded.
    return control<int (*)(const char *)>("apiDoubleSetSimulator")(definitionPath.toUtf8().constData()) != 0;
}

QStringList trace()
{
    const char *text = control<const char *(*)()>("apiDoubleTrace")();
    // SkipEmptyParts drops the empty piece after the final newline, e.g. "apiInit\napiEnd\n" gives
    // two entries.
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList trace(const QString &prefix)
{
    QStringList out;
    // Filters a fresh copy of the whole trace on each call.
    for (const QString &line : trace())
        if (line.startsWith(prefix))
            out.append(line);
    return out;
}

QStringList threadTrace()
{
    const char *text = control<const char *(*)()>("apiDoubleThreadTrace")();
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList calls()
{
    const char *text = control<const char *(*)()>("apiDoubleCalls")();
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int threadTag()
{
    return control<int (*)()>("apiDoubleThreadTag")();
}

bool sessionOpen()
{
    return control<int (*)()>("apiDoubleSessionOpen")() != 0;
}

} // namespace ApiDouble
