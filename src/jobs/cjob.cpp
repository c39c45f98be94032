/*
 * CJob is a value type: copying is memberwise, moving empties the source, and equality and queue
 * keys go by the virtual name when set, else the job name. The stream operators read and write ten
 * byte fields as text through one shared field order. The job types are registered with the
 * meta-type system once, at load time or on first call.
 */
#include "jobs/cjob.h"
#include "jobs/cjobresultpair.h"
#include "jobs/jobtext.h"

#include <mutex>
#include <utility>

CJob::CJob(const QByteArray &ecuName, const QByteArray &jobName) : ecu(ecuName), jobName(jobName) {}

// Members start from their defaults, then the move assignment takes every field and leaves other
// empty with zero times.
CJob::CJob(CJob &&other) noexcept
{
    *this = std::move(other);
}

CJob &CJob::operator=(const CJob &other)
{
    if (this == &other)
        return *this;
    ecu = other.ecu;
    ecuDescription = other.ecuDescription;
    jobName = other.jobName;
    title = other.title;
    comment = other.comment;
    results = other.results;
    lastExecMs = other.lastExecMs;
    execTimeMs = other.execTimeMs;
    readWaitMs = other.readWaitMs;
    errorText = other.errorText;
    argument = other.argument;
    telegram = other.telegram;
    spare = other.spare;
    virtualName = other.virtualName;
    resultRenames = other.resultRenames;
    requestorId = other.requestorId;
    return *this;
}

CJob &CJob::operator=(CJob &&other) noexcept
{
    if (this == &other)
        return *this;
    // std::exchange leaves each field of the moved-from job empty or zero rather than in an
    // unspecified state.
    ecu = std::exchange(other.ecu, {});
    ecuDescription = std::exchange(other.ecuDescription, {});
    jobName = std::exchange(other.jobName, {});
    title = std::exchange(other.title, {});
    comment = std::exchange(other.comment, {});
    results = std::exchange(other.results, {});
    lastExecMs = std::exchange(other.lastExecMs, 0);
    execTimeMs = std::exchange(other.execTimeMs, 0);
    readWaitMs = std::exchange(other.readWaitMs, 0);
    errorText = std::exchange(other.errorText, {});
    argument = std::exchange(other.argument, {});
    telegram = std::exchange(other.telegram, {});
    spare = std::exchange(other.spare, {});
    virtualName = std::exchange(other.virtualName, {});
    resultRenames = std::exchange(other.resultRenames, {});
    requestorId = std::exchange(other.requestorId, {});
    return *this;
}

CJob::~CJob() = default;

bool CJob::operator==(const CJob &other) const
{
    // Two jobs with different job names but the same virtual name and ECU compare equal.
    return ecu == other.ecu && key() == other.key();
}

QString CJob::key() const
{
    // With virtualName "STATUS_X" and jobName "STATUS", the key is "STATUS_X"; with no virtual
    // name it is "STATUS".
    return JobText::toText(virtualName.isEmpty() ? jobName : virtualName);
}

QString CJob::queueKey() const
{
    // Job name "IDENT" on ECU "D_MOTOR" gives "IDENT.D_MOTOR".
    return key() + QLatin1Char('.') + ecuText();
}

QString CJob::ecuText() const
{
    return JobText::toText(ecu);
}

QString CJob::jobNameText() const
{
    return JobText::toText(jobName);
}

namespace {
// Writing and reading both walk this one list, so their order always matches; reordering it
// changes the layout that earlier streams were written in.
template <typename Job, typename Fn> void forEachStreamedField(Job &job, Fn fn)
{
    fn(job.jobName);
    fn(job.ecu);
    fn(job.telegram);
    fn(job.virtualName);
    fn(job.resultRenames);
    fn(job.argument);
    fn(job.ecuDescription);
    fn(job.comment);
    fn(job.spare);
    fn(job.requestorId);
}
} // namespace

QDataStream &operator<<(QDataStream &out, const CJob &job)
{
    forEachStreamedField(job, [&out](const QByteArray &field) { out << JobText::toText(field); });
    return out;
}

QDataStream &operator>>(QDataStream &in, CJob &job)
{
    forEachStreamedField(job, [&in](QByteArray &field) {
        QString text;
        in >> text;
        // Each field is read back as text and converted to bytes, the reverse of the writer's
        // toText.
        field = JobText::toBytes(text);
    });
    return in;
}

void registerJobMetaTypes()
{
    // call_once lets the load-time call and any later calls register only once, even from several
    // threads.
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<CJob>("CJob");
        qRegisterMetaType<QList<CJob>>("QList<CJob>");
        // JobPtr is registered under both spellings, so either type name used in a signal or slot
        // signature can be resolved.
        qRegisterMetaType<JobPtr>("QSharedPointer<CJob>");
        qRegisterMetaType<JobPtr>("JobPtr");
        qRegisterMetaType<CJobResult>("CJobResult");
        qRegisterMetaType<CJobResultPair>("CJobResultPair");
        qRegisterMetaType<QList<CJobResultPair>>("QList<CJobResultPair>");
    });
}

// Runs registerJobMetaTypes when the library is loaded.
Q_CONSTRUCTOR_FUNCTION(registerJobMetaTypes)
