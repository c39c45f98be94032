/*
 * Loads the user's formulas once and applies them to finished jobs from any thread. loadConfig,
 * called directly or through loadInBackground, reads the XML and feeds each result formula to a
 * fresh ExpressionEvaluator. It then hands the evaluator to m_evaluator and publishes its pointer
 * atomically. applyExpressions and expressionCount read only that published pointer, so they see
 * nothing before publication and the complete evaluator after it.
 */
#include "custom/customexpressionseditor.h"

#include "base/configfiles.h"
#include "base/klog.h"
#include "base/xmlguard.h"
#include "custom/domtext.h"
#include "custom/expressionevaluator.h"
#include "jobs/cjob.h"

#include <QDomDocument>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

using DomText::childText;

CustomExpressionsEditor::CustomExpressionsEditor(const QString &fileName) : m_fileName(fileName) {}

CustomExpressionsEditor::~CustomExpressionsEditor() = default;

CustomExpressionsEditor &CustomExpressionsEditor::instance()
{
    // A function-local static is initialised only once, even when several threads make the first
    // call at the same time.
    static auto *editor = new CustomExpressionsEditor;
    return *editor;
}

bool CustomExpressionsEditor::loadConfig()
{
    // The first caller claims the load even if the load then fails, so a missing or broken file is
    // not retried later in the run.
    if (m_loadClaimed.exchange(true)) {
        KLOG_WARN("customexpressions", "expressions config:%s is read only once per run",
                  qUtf8Printable(m_fileName));
        return false;
    }
    const QByteArray name = m_fileName.toUtf8();
    const QString path = ConfigFiles::path(m_fileName);
    if (!QFile::exists(path)) {
        // No expressions file is the normal first start: not an error.
        KLOG_WARN("customexpressions", "expressions config:%s not found!", name.constData());
        return false;
    }
    const XmlGuard::Result checked = XmlGuard::readFile(path);
    if (!checked.parsable()) {
        KLOG_ERROR("customexpressions", "expressions config:%s",
                   qUtf8Printable(checked.describe(m_fileName)));
        return false;
    }
    // What was read before an XML error is still used.
    if (!checked.ok())
        KLOG_WARN("customexpressions", "expressions config:%s", qUtf8Printable(checked.describe(m_fileName)));
    QDomDocument doc;
    doc.setContent(checked.bytes);

    auto evaluator = std::make_unique<ExpressionEvaluator>();
    const QDomElement root = doc.documentElement();
    KLOG_DEBUG("customexpressions", "root: %s", qUtf8Printable(root.tagName()));
    const QDomNodeList expressions = root.elementsByTagName(QStringLiteral("customexpression"));
    KLOG_DEBUG("customexpressions", "customexpression elements found: %d", int(expressions.count()));
    for (int i = 0; i < expressions.count(); ++i) {
        const QDomElement element = expressions.item(i).toElement();
        // The ECU and the job are the first two child nodes by position, whatever their tags.
        const QString ecu = childText(element, 0);
        const QString job = childText(element, 1);
        const QDomNodeList results = element.elementsByTagName(QStringLiteral("result"));
        KLOG_DEBUG("customexpressions", "result expr count: %d", int(results.count()));
        KLOG_DEBUG("customexpressions", "ecu: %s, job: %s", qUtf8Printable(ecu), qUtf8Printable(job));
        // One target key per customexpression element, shared by all of its results.
        const CJob target(ecu.toUtf8(), job.toUtf8());
        for (int r = 0; r < results.count(); ++r) {
            const QDomNode result = results.item(r);
            const QString resultName = childText(result, 0);
            const QString expression = childText(result, 1);
            // The unit is read only when the result has exactly three child nodes; a comment or
            // any extra node leaves the unit empty.
            const QString unit = result.childNodes().count() == 3 ? childText(result, 2) : QString();
            KLOG_DEBUG("customexpressions", "result: %s, expression: %s", qUtf8Printable(resultName),
                       qUtf8Printable(expression));
            QString error;
            // A formula that fails to compile is logged and skipped, and the rest of the file
            // still loads.
            if (!evaluator->addExpression(target, resultName, unit, expression, &error))
                KLOG_ERROR("customexpressions",
                           "expressions config:%s: %s,%s result '%s' skipped: %s (%d characters)",
                           name.constData(), qUtf8Printable(ecu), qUtf8Printable(job),
                           qUtf8Printable(resultName), qUtf8Printable(error), int(expression.size()));
        }
    }

    // m_evaluator keeps ownership. The release store pairs with the acquire loads in
    // applyExpressions and expressionCount, so a reader that sees the pointer also sees the fully
    // built evaluator.
    m_evaluator = std::move(evaluator);
    m_published.store(m_evaluator.get(), std::memory_order_release);
    return true;
}

QFuture<bool> CustomExpressionsEditor::loadInBackground()
{
    // The lambda captures this; the shared instance is never deleted, so the task can outlive its
    // caller.
    return QtConcurrent::run([this] {
        const bool loaded = loadConfig();
        if (loaded)
            KLOG_INFO("runner", "Custom expressions config loaded successfully in background");
        return loaded;
    });
}

void CustomExpressionsEditor::applyExpressions(CJob &job)
{
    ExpressionEvaluator *evaluator = m_published.load(std::memory_order_acquire);
    if (!evaluator)
        return;
    // An exception from a formula is logged and swallowed, so the runner carries on with the job.
    try {
        evaluator->apply(job);
    } catch (const std::exception &e) {
        KLOG_ERROR("customexpressions", "custom expressions of %s.%s failed: %s", job.ecu.constData(),
                   job.jobName.constData(), e.what());
    }
}

int CustomExpressionsEditor::expressionCount() const
{
    const ExpressionEvaluator *evaluator = m_published.load(std::memory_order_acquire);
    return evaluator ? evaluator->count() : 0;
}
