#include "custom/customjobseditor.h"

#include "base/configfiles.h"
#include "base/klog.h"
#include "custom/domtext.h"
#include "jobs/cjob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include <atomic>

#define CUSTOMJOBS_LOG "customjobseditor"

namespace {

// A hand-edited list of jobs is small; anything this large is not one.
constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;

const QString EntryTag = QStringLiteral("customjob");
const QString EcuAttribute = QStringLiteral("ecu");

// Every writer of the file, in every editor of the process, reads, changes and replaces it
// under this lock, so two writers cannot drop each other's change.
QMutex &fileMutex()
{
    static QMutex mutex;
    return mutex;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("CustomJobsEditor", text);
}

CJob jobFromEntry(const QDomElement &entry)
{
    CJob job;
    job.ecu = entry.attribute(EcuAttribute).toUtf8();
    job.jobName = DomText::childText(entry, 0).toUtf8();
    job.virtualName = DomText::childText(entry, 1).toUtf8();
    job.comment = DomText::childText(entry, 2).toUtf8();
    job.argument = DomText::childText(entry, 3).toUtf8();
    return job;
}

} // namespace

CustomJobsEditor::CustomJobsEditor(const QString &fileName) : m_fileName(fileName) {}

QList<QDomElement> CustomJobsEditor::entries() const
{
    // A walk in document order; QDomNodeList::item is linear, so indexing it would be quadratic.
    QList<QDomElement> found;
    const QDomElement root = doc.documentElement();
    QDomElement element = root.firstChildElement();
    while (!element.isNull()) {
        if (element.tagName() == EntryTag)
            found.append(element);
        QDomElement next = element.firstChildElement();
        while (next.isNull() && element != root) {
            next = element.nextSiblingElement();
            if (next.isNull()) {
                element = element.parentNode().toElement();
                if (element == root)
                    break;
            }
        }
        element = next;
    }
    return found;
}

// Reads the file into doc for listing: what parsed before an XML error is still listed.
bool CustomJobsEditor::readDocument(QString *problem)
{
    doc = QDomDocument();
    QFile file(ConfigFiles::path(m_fileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *problem = QStringLiteral("customjobs config:%1 not found!").arg(m_fileName);
        return false;
    }
    if (file.size() > MaxFileBytes) {
        *problem = QStringLiteral("customjobs config:%1 is larger than %2 MB; not read")
                       .arg(m_fileName)
                       .arg(MaxFileBytes / (1024 * 1024));
        return false;
    }
    QString parseError;
    int line = 0;
    int column = 0;
    if (!doc.setContent(&file, false, &parseError, &line, &column)) {
        KLOG_WARN(CUSTOMJOBS_LOG, "customjobs config:%s: %s at line %d, column %d",
                  qUtf8Printable(m_fileName), qUtf8Printable(parseError), line, column);
    }
    KLOG_DEBUG(CUSTOMJOBS_LOG, "root: %s", qUtf8Printable(doc.documentElement().tagName()));
    return true;
}

void CustomJobsEditor::logReadProblem(const QString &problem) const
{
    // No file is the normal first start: said once at INFO, not on every read.
    if (!QFileInfo::exists(ConfigFiles::path(m_fileName))) {
        static std::atomic_bool told{false};
        if (!told.exchange(true))
            KLOG_INFO(CUSTOMJOBS_LOG, "%s", qUtf8Printable(problem));
        else
            KLOG_DEBUG(CUSTOMJOBS_LOG, "%s", qUtf8Printable(problem));
        return;
    }
    KLOG_WARN(CUSTOMJOBS_LOG, "%s", qUtf8Printable(problem));
}

QList<CJob> CustomJobsEditor::getCustomJobs(QString ecu)
{
    KLOG_DEBUG(CUSTOMJOBS_LOG, "getCustomJobs: %s", qUtf8Printable(ecu));
    QList<CJob> jobs;
    QString problem;
    if (!readDocument(&problem)) {
        logReadProblem(problem);
        return jobs;
    }
    const QList<QDomElement> all = entries();
    KLOG_DEBUG(CUSTOMJOBS_LOG, "customjob blocks found: %d", int(all.size()));
    for (const QDomElement &entry : all) {
        const QString entryEcu = entry.attribute(EcuAttribute);
        const int children = entry.childNodes().count();
        KLOG_TRACE(CUSTOMJOBS_LOG, "ecu: %s,childnodes:%d", qUtf8Printable(entryEcu), children);
        if (entryEcu != ecu)
            continue;
        CJob job = jobFromEntry(entry);
        job.title = job.comment;
        if (children == 5)
            job.resultRenames = DomText::childText(entry, 4).toUtf8();
        jobs.append(job);
    }
    return jobs;
}

QList<CJob> CustomJobsEditor::getCustomJobs()
{
    QList<CJob> jobs;
    QString problem;
    if (!readDocument(&problem)) {
        logReadProblem(problem);
        return jobs;
    }
    const QList<QDomElement> all = entries();
    KLOG_DEBUG(CUSTOMJOBS_LOG, "Configuration blocks found: %d", int(all.size()));
    for (const QDomElement &entry : all)
        jobs.append(jobFromEntry(entry));
    return jobs;
}

QDomElement CustomJobsEditor::createJobElement(const CJob &job)
{
    QDomElement element = doc.createElement(EntryTag);
    element.setAttribute(EcuAttribute, QString::fromUtf8(job.ecu));
    const auto addChild = [&](const char *tag, const QByteArray &text) {
        QDomElement child = doc.createElement(QString::fromLatin1(tag));
        child.appendChild(doc.createTextNode(QString::fromUtf8(text)));
        element.appendChild(child);
    };
    addChild("jobname", job.jobName);
    addChild("virtualname", job.virtualName);
    addChild("comment", job.comment);
    addChild("argument", job.argument);
    return element;
}

bool CustomJobsEditor::matches(const QDomElement &entry, const CJob &job)
{
    return entry.attribute(EcuAttribute) == QString::fromUtf8(job.ecu) &&
           DomText::childText(entry, 0) == QString::fromUtf8(job.jobName) &&
           DomText::childText(entry, 1) == QString::fromUtf8(job.virtualName);
}

bool CustomJobsEditor::fail(const QString &message)
{
    KLOG_ERROR(CUSTOMJOBS_LOG, "%s", qUtf8Printable(message));
    m_lastError = message;
    return false;
}

bool CustomJobsEditor::modify(const char *operation, bool createMissing, const Change &change)
{
    KLOG_DEBUG(CUSTOMJOBS_LOG, "> %s", operation);
    m_lastError.clear();
    const QMutexLocker lock(&fileMutex());
    const QString path = ConfigFiles::path(m_fileName);
    doc = QDomDocument();

    if (!QFileInfo::exists(path)) {
        if (!createMissing)
            return fail(QStringLiteral("customjobfile:%1 not found!").arg(m_fileName));
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder))
            return fail(
                tr("Can't create the folder %1 for %2").arg(QDir::toNativeSeparators(folder), m_fileName));
        doc.appendChild(doc.createProcessingInstruction(
            QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
        doc.appendChild(doc.createElement(QStringLiteral("customjobs")));
        KLOG_INFO(CUSTOMJOBS_LOG, "creating %s", qUtf8Printable(m_fileName));
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return fail(QStringLiteral("customjobfile:%1 not found!").arg(m_fileName));
        if (file.size() > MaxFileBytes)
            return fail(
                tr("%1 is larger than %2 MB; not changed").arg(m_fileName).arg(MaxFileBytes / (1024 * 1024)));
        QString parseError;
        int line = 0;
        int column = 0;
        // Writing back what parsed would drop the entries after the error.
        if (!doc.setContent(&file, false, &parseError, &line, &column)) {
            return fail(tr("%1 is not valid XML (%2 at line %3, column %4); nothing was changed")
                            .arg(m_fileName, parseError)
                            .arg(line)
                            .arg(column));
        }
    }

    const QDomElement root = doc.documentElement();
    KLOG_DEBUG(CUSTOMJOBS_LOG, "root: %s", qUtf8Printable(root.tagName()));
    const QList<QDomElement> all = entries();
    KLOG_DEBUG(CUSTOMJOBS_LOG, "customjob blocks found: %d", int(all.size()));
    change(all);
    if (!save(path))
        return false;
    KLOG_DEBUG(CUSTOMJOBS_LOG, "< %s", operation);
    return true;
}

bool CustomJobsEditor::save(const QString &path)
{
    // A file marked read-only stays as it is, even for a user the system would let replace it.
    if (QFileInfo::exists(path) && !(QFile::permissions(path) & QFileDevice::WriteOwner)) {
        KLOG_ERROR(CUSTOMJOBS_LOG, "Can't open customjobs.xml");
        m_lastError = tr("%1 is read-only; nothing was changed").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // Written aside and renamed over the old file: a failed write leaves the old jobs intact.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) {
        KLOG_ERROR(CUSTOMJOBS_LOG, "Can't open customjobs.xml");
        m_lastError = tr("Can't write %1: %2").arg(QDir::toNativeSeparators(path), out.errorString());
        return false;
    }
    const QByteArray bytes = doc.toByteArray(1);
    if (out.write(bytes) != bytes.size() || !out.commit()) {
        KLOG_ERROR(CUSTOMJOBS_LOG, "Can't save to customjobs.xml");
        m_lastError = tr("Can't save %1: %2").arg(QDir::toNativeSeparators(path), out.errorString());
        out.cancelWriting();
        return false;
    }
    return true;
}

bool CustomJobsEditor::addJobAndSave(const CJob &job)
{
    return modify("addJobAndSave", true, [&](const QList<QDomElement> &all) {
        const QDomElement element = createJobElement(job);
        const QString ecu = QString::fromUtf8(job.ecu);
        for (const QDomElement &entry : all) {
            if (entry.attribute(EcuAttribute) == ecu) {
                KLOG_DEBUG(CUSTOMJOBS_LOG, "adding job, ecu: %s, job: %s, virtualjob: %s",
                           job.ecu.constData(), job.jobName.constData(), job.virtualName.constData());
                entry.parentNode().insertBefore(element, entry);
                return;
            }
        }
        if (!all.isEmpty()) {
            all.first().parentNode().insertBefore(element, all.first());
            return;
        }
        QDomElement root = doc.documentElement();
        root.insertBefore(element, root.firstChild());
    });
}

bool CustomJobsEditor::updateJobAndSave(const CJob &job)
{
    return modify("updateJobAndSave", false, [&](const QList<QDomElement> &all) {
        for (const QDomElement &entry : all) {
            if (!matches(entry, job))
                continue;
            KLOG_DEBUG(CUSTOMJOBS_LOG, "updating, ecu: %s, job: %s, virtualjob: %s",
                       qUtf8Printable(entry.attribute(EcuAttribute)),
                       qUtf8Printable(DomText::childText(entry, 0)),
                       qUtf8Printable(DomText::childText(entry, 1)));
            QDomElement element = createJobElement(job);
            // Children after the fourth (result renames written by hand) are not the window's to drop.
            const QDomNodeList children = entry.childNodes();
            for (int i = 4; i < children.count(); ++i)
                element.appendChild(children.item(i).cloneNode(true));
            entry.parentNode().replaceChild(element, entry);
        }
    });
}

bool CustomJobsEditor::delJobAndSave(const CJob &job)
{
    return modify("delJobAndSave", false, [&](const QList<QDomElement> &all) {
        for (const QDomElement &entry : all) {
            if (!matches(entry, job))
                continue;
            KLOG_DEBUG(CUSTOMJOBS_LOG, "removing, ecu: %s, job: %s, virtualjob: %s",
                       qUtf8Printable(entry.attribute(EcuAttribute)),
                       qUtf8Printable(DomText::childText(entry, 0)),
                       qUtf8Printable(DomText::childText(entry, 1)));
            entry.parentNode().removeChild(entry);
        }
    });
}
