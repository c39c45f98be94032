#include "custom/customjobseditor.h"

#include "base/configfiles.h"
#include "base/filewrite.h"
#include "base/klog.h"
#include "base/textcheck.h"
#include "base/xmlguard.h"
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
#include <iterator>

#define CUSTOMJOBS_LOG "customjobseditor"

namespace {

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
    const QString path = ConfigFiles::path(m_fileName);
    if (!QFileInfo::exists(path)) {
        *problem = QStringLiteral("customjobs config:%1 not found!").arg(m_fileName);
        return false;
    }
    const XmlGuard::Result checked = XmlGuard::readFile(path);
    if (!checked.parsable()) {
        *problem = QStringLiteral("customjobs config:%1").arg(checked.describe(m_fileName));
        return false;
    }
    if (!checked.ok())
        KLOG_WARN(CUSTOMJOBS_LOG, "customjobs config:%s", qUtf8Printable(checked.describe(m_fileName)));
    doc.setContent(checked.bytes);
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

// The outermost custom job entries in a subtree, in document order.
void CustomJobsEditor::collectEntries(const QDomNode &node, QList<QDomElement> &found)
{
    const QDomElement element = node.toElement();
    if (element.isNull())
        return;
    if (element.tagName() == EntryTag) {
        found.append(element);
        return;
    }
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
        collectEntries(child, found);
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

bool CustomJobsEditor::refuse(const QString &message)
{
    fail(message);
    m_refusedJob = true;
    return false;
}

namespace {

// Why one text would not come back from the file as it is. A character XML cannot hold leaves a
// file no reader takes; the readers drop a child's text of white space alone (it is no node; an
// attribute keeps it) and a leading byte order mark (UTF-8 decoding takes it for the encoding's
// mark).
QString fieldProblem(QStringView text, const char *what, bool childText)
{
    const QString name = tr(what);
    QString problem = XmlGuard::textProblem(text, name);
    if (!problem.isEmpty())
        return problem;
    if (text.startsWith(QChar(0xFEFF)))
        return TextCheck::charProblem(text, 0, name,
                                      tr("a byte order mark, which is dropped on reading back"));
    if (childText && !text.isEmpty() && text.trimmed().isEmpty())
        return TextCheck::charProblem(text, 0, name,
                                      tr("white space only, which reads back as an empty text"));
    return {};
}

// The bytes as text; a leading byte order mark is kept, where QString::fromUtf8 drops it.
QString fromUtf8KeepingMark(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    return bytes.startsWith("\xEF\xBB\xBF") ? QChar(0xFEFF) + text : text;
}

} // namespace

QString CustomJobsEditor::jobTextProblem(QStringView ecu, QStringView jobName, QStringView virtualName,
                                         QStringView comment, QStringView argument)
{
    // The ECU is an attribute, the rest are the texts of the entry's children.
    const std::pair<QStringView, const char *> fields[] = {
        {ecu, QT_TRANSLATE_NOOP("CustomJobsEditor", "ECU name")},
        {jobName, QT_TRANSLATE_NOOP("CustomJobsEditor", "job name")},
        {virtualName, QT_TRANSLATE_NOOP("CustomJobsEditor", "virtual name")},
        {comment, QT_TRANSLATE_NOOP("CustomJobsEditor", "comment")},
        {argument, QT_TRANSLATE_NOOP("CustomJobsEditor", "argument")}};
    for (qsizetype i = 0; i < qsizetype(std::size(fields)); ++i) {
        const QString problem = fieldProblem(fields[i].first, fields[i].second, i > 0);
        if (!problem.isEmpty())
            return tr("%1; nothing was changed").arg(problem);
    }
    return {};
}

QString CustomJobsEditor::jobTextProblem(const CJob &job)
{
    return jobTextProblem(fromUtf8KeepingMark(job.ecu), fromUtf8KeepingMark(job.jobName),
                          fromUtf8KeepingMark(job.virtualName), fromUtf8KeepingMark(job.comment),
                          fromUtf8KeepingMark(job.argument));
}

bool CustomJobsEditor::acceptsText(const CJob &job)
{
    m_lastError.clear();
    m_refusedJob = false;
    const QString problem = jobTextProblem(job);
    return problem.isEmpty() || refuse(problem);
}

bool CustomJobsEditor::modify(const char *operation, bool createMissing, const Change &change)
{
    KLOG_DEBUG(CUSTOMJOBS_LOG, "> %s", operation);
    m_lastError.clear();
    m_refusedJob = false;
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
        const XmlGuard::Result checked = XmlGuard::readFile(path);
        // Writing back what parsed would drop the entries after the error.
        if (!checked.ok())
            return fail(tr("%1; nothing was changed").arg(checked.describe(m_fileName)));
        if (!doc.setContent(checked.bytes))
            return fail(tr("%1 could not be read; nothing was changed").arg(m_fileName));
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
    // What the readers would refuse is never written: they would list no job at all.
    const QByteArray bytes = doc.toByteArray(1);
    const QString problem = XmlGuard::writeProblem(bytes, true);
    if (!problem.isEmpty())
        return refuse(tr("%1 %2; nothing was changed").arg(m_fileName, problem));
    // Written aside and renamed over the old file: a failed write leaves the old jobs intact.
    // Unbuffered, so a full disk shows in the write and never reaches commit().
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered)) {
        KLOG_ERROR(CUSTOMJOBS_LOG, "Can't open customjobs.xml");
        m_lastError = tr("Can't write %1: %2").arg(QDir::toNativeSeparators(path), out.errorString());
        return false;
    }
    const qint64 written = FileWrite::writeAll(out, bytes);
    if (written != bytes.size() || !out.commit()) {
        KLOG_ERROR(CUSTOMJOBS_LOG, "Can't save to customjobs.xml");
        const QString reason =
            written != bytes.size() ? FileWrite::failure(out, written, bytes.size()) : out.errorString();
        m_lastError = tr("Can't save %1: %2").arg(QDir::toNativeSeparators(path), reason);
        out.cancelWriting();
        return false;
    }
    return true;
}

bool CustomJobsEditor::addJobAndSave(const CJob &job)
{
    if (!acceptsText(job))
        return false;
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
    if (!acceptsText(job))
        return false;
    return modify("updateJobAndSave", false, [&](const QList<QDomElement> &all) {
        for (const QDomElement &entry : all) {
            if (!matches(entry, job))
                continue;
            KLOG_DEBUG(CUSTOMJOBS_LOG, "updating, ecu: %s, job: %s, virtualjob: %s",
                       qUtf8Printable(entry.attribute(EcuAttribute)),
                       qUtf8Printable(DomText::childText(entry, 0)),
                       qUtf8Printable(DomText::childText(entry, 1)));
            QDomElement element = createJobElement(job);
            QList<QDomNode> children;
            for (QDomNode child = entry.firstChild(); !child.isNull(); child = child.nextSibling())
                children.append(child);
            // Custom jobs nested in the four replaced children are jobs of their own: they move out
            // and stand right after this entry.
            QList<QDomElement> nested;
            for (qsizetype i = 0; i < qMin<qsizetype>(4, children.size()); ++i)
                collectEntries(children.at(i), nested);
            // Children after the fourth (result renames written by hand) are not the window's to
            // drop. They move rather than being copied, so entries nested in them stay the ones
            // this loop still visits.
            for (qsizetype i = 4; i < children.size(); ++i)
                element.appendChild(children.at(i));
            QDomNode parent = entry.parentNode();
            parent.replaceChild(element, entry);
            QDomNode after = element;
            for (const QDomElement &inner : nested)
                after = parent.insertAfter(inner, after);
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
            // Custom jobs nested in the removed entry are jobs of their own: they take its place.
            QList<QDomElement> nested;
            for (QDomNode child = entry.firstChild(); !child.isNull(); child = child.nextSibling())
                collectEntries(child, nested);
            QDomNode parent = entry.parentNode();
            for (const QDomElement &inner : nested)
                parent.insertBefore(inner, entry);
            parent.removeChild(entry);
        }
    });
}
