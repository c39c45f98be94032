/*
 * Compiles formulas into muparser instances, grouped under an "ECU,job key" string, and evaluates
 * them against a job's results. addExpression fills the table. apply and evaluateForJob both take
 * m_evaluating and go through evaluateLocked. evaluateLocked walks a key's formulas from the
 * newest and binds each named job result as a variable before evaluating. Parser failures are
 * gathered as text results and appended to the job after all formulas have run. apply then adds
 * one real result per formula, which is NaN where the formula failed. m_count lets calls skip the
 * lookup when nothing was added.
 */
#include "custom/expressionevaluator.h"

#include "jobs/cjob.h"

#include <cmath>
#include <cstdio>

namespace {

// muparser is built with narrow strings here and with wide strings on Windows.
[[maybe_unused]] std::string muText(const QString &text, std::string *)
{
    return text.toStdString();
}

[[maybe_unused]] std::wstring muText(const QString &text, std::wstring *)
{
    return text.toStdWString();
}

mu::string_type toMu(const QString &text)
{
    // The overload is chosen by the type of the null pointer, so only the variant matching
    // mu::string_type is ever called.
    return muText(text, static_cast<mu::string_type *>(nullptr));
}

QString fromMu(const std::string &text)
{
    return QString::fromStdString(text);
}

[[maybe_unused]] QString fromMu(const std::wstring &text)
{
    return QString::fromStdWString(text);
}

QString variableName(const QByteArray &resultName)
{
    // Brackets are removed from the name, so a result named "STAT[1]" is bound as the variable
    // "STAT1".
    QByteArray name = resultName;
    name.replace('[', QByteArray()).replace(']', QByteArray());
    return QString::fromUtf8(name);
}

// The formula as the parser reports it, less the blank muparser appends to every expression.
QString reportedExpression(const mu::ParserError &error)
{
    QString text = fromMu(error.GetExpr());
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

} // namespace

ExpressionEvaluator::~ExpressionEvaluator() = default;

QString ExpressionEvaluator::expressionKey(const CJob &job)
{
    return expressionKey(job.ecuText(), job.key());
}

QString ExpressionEvaluator::expressionKey(const QString &ecu, const QString &jobKey)
{
    // Example: ECU "D_MOTOR" and job key "STATUS" give the key "D_MOTOR,STATUS".
    return ecu + QLatin1Char(',') + jobKey;
}

bool ExpressionEvaluator::addExpression(const CJob &job, const QString &resultName, const QString &unit,
                                        const QString &expression, QString *errorMessage)
{
    // The record is built in full before the parse. A refused text then drops it, and the table
    // and m_count stay unchanged.
    auto compiled = std::make_unique<CompiledExpression>();
    compiled->resultName = resultName;
    compiled->unit = unit;
    compiled->expression = expression;
    // muparser's constant folding turns the operands of && and || into int (1e10 overflows, 0.5
    // becomes false) while run-time evaluation compares doubles: without folding, both agree.
    if (expression.contains(QLatin1String("&&")) || expression.contains(QLatin1String("||")))
        compiled->parser.EnableOptimizer(false);
    try {
        compiled->parser.SetExpr(toMu(expression));
    } catch (const mu::ParserError &e) {
        if (errorMessage)
            *errorMessage = fromMu(e.GetMsg());
        return false;
    }
    // push_back keeps file order within a key; evaluateLocked walks the list from the back.
    m_expressions[expressionKey(job)].push_back(std::move(compiled));
    ++m_count;
    return true;
}

void ExpressionEvaluator::apply(CJob &job)
{
    // This is read without the lock because the table is filled before any evaluation starts.
    if (m_count == 0)
        return;
    // The lock is held while computedResult reads each value, because another thread's evaluation
    // would overwrite it.
    QMutexLocker lock(&m_evaluating);
    for (const CompiledExpression *expression : evaluateLocked(job))
        job.addResult(computedResult(*expression));
}

const QList<CompiledExpression *> &ExpressionEvaluator::evaluateForJob(CJob &job)
{
    QMutexLocker lock(&m_evaluating);
    return evaluateLocked(job);
}

const QList<CompiledExpression *> &ExpressionEvaluator::evaluateLocked(CJob &job)
{
    // Cleared first, so an empty table or an unknown key returns an empty list rather than the
    // previous run's formulas.
    m_lastEvaluated.clear();
    if (m_count == 0)
        return m_lastEvaluated;
    const auto found = m_expressions.find(expressionKey(job));
    if (found == m_expressions.end())
        return m_lastEvaluated;

    QList<CJobResult> errors;
    const auto &records = found->second;
    // Errors are held back until every formula has run. This way each formula of this run binds
    // the same set of job results.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        evaluate(**it, job, errors);
        m_lastEvaluated.append(it->get());
    }
    for (const CJobResult &error : std::as_const(errors))
        job.addResult(error);
    return m_lastEvaluated;
}

void ExpressionEvaluator::evaluate(CompiledExpression &expression, const CJob &job, QList<CJobResult> &errors)
{
    mu::Parser &parser = expression.parser;
    // Bindings from the previous run are dropped before rebinding.
    parser.ClearVar();
    // Sized before binding: the parser keeps the addresses.
    expression.variables.assign(std::size_t(job.resultCount()), 0.0);
    for (int i = 0; i < job.resultCount(); ++i) {
        const CJobResult *result = job.resultPtr(i);
        const QString name = variableName(result->name);
        // An unnamed result keeps its slot at 0 but is never bound.
        if (name.isEmpty())
            continue;
        // The real-value slot only: results of other formats enter as 0.
        expression.variables[std::size_t(i)] = result->realValue;
        try {
            // A name the parser refuses becomes an error result of the form "result:message
            // name:". The other results are still bound and the formula is still evaluated.
            parser.DefineVar(toMu(name), &expression.variables[std::size_t(i)]);
        } catch (const mu::ParserError &e) {
            errors.append(errorResult(expression.resultName + QLatin1Char(':') + fromMu(e.GetMsg()) + name +
                                      QLatin1Char(':')));
        }
    }
    try {
        // A failed evaluation stores NaN, so the computed result still appears, and it adds an
        // error holding the message and the formula.
        expression.value = parser.Eval();
    } catch (const mu::ParserError &e) {
        expression.value = std::numeric_limits<double>::quiet_NaN();
        errors.append(errorResult(fromMu(e.GetMsg()) + QLatin1Char(':') + reportedExpression(e)));
    } catch (const std::exception &e) {
        expression.value = std::numeric_limits<double>::quiet_NaN();
        errors.append(
            errorResult(QString::fromLocal8Bit(e.what()) + QLatin1Char(':') + expression.expression));
    }
}

CJobResult ExpressionEvaluator::computedResult(const CompiledExpression &expression)
{
    CJobResult r;
    r.name = expression.resultName.toUtf8();
    r.type = "real";
    r.format = FormatReal;
    // One NaN for every failure: 0/0 gives a negative one, whose "-NAN" no reader takes as a number.
    r.realValue = std::isnan(expression.value) ? std::numeric_limits<double>::quiet_NaN() : expression.value;
    // Qt formats without the process locale: a German one would write a decimal comma.
    r.valueText = QString::asprintf("%E", r.realValue);
    r.unit = expression.unit.toUtf8();
    return r;
}

CJobResult ExpressionEvaluator::errorResult(const QString &message)
{
    CJobResult r;
    // The message is also the name, so the failure shows wherever results are listed by name.
    r.name = message.toUtf8();
    r.type = "text";
    r.format = FormatText;
    r.valueText = message;
    return r;
}
