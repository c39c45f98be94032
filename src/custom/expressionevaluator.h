#pragma once
#include "jobs/cjobresult.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <muParser.h>

#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

class CJob;

// One formula of the expressions file with a parser of its own.
struct CompiledExpression
{
    QString resultName;
    QString unit;
    QString expression;
    mu::Parser parser;
    // Result of this run's evaluation; NaN when it failed or never ran.
    double value = std::numeric_limits<double>::quiet_NaN();
    // Storage of the variables bound into the parser, rebound before every evaluation, so a
    // result missing from a run is an unknown name, never a stale or released value.
    std::vector<double> variables;
};

// The compiled formulas, grouped by "ECU,job key". Filled by one loader, then only evaluated.
// A parser keeps its variables and last value, so evaluations take turns: any number of runner
// threads may call apply at once.
class ExpressionEvaluator
{
public:
    ExpressionEvaluator() = default;
    ExpressionEvaluator(const ExpressionEvaluator &) = delete;
    ExpressionEvaluator &operator=(const ExpressionEvaluator &) = delete;
    virtual ~ExpressionEvaluator();

    // The table key of a job: its ECU, a comma and its key (virtual name, else job name).
    static QString expressionKey(const CJob &job);
    static QString expressionKey(const QString &ecu, const QString &jobKey);

    // Compiles the formula under the job's key. Returns false, storing nothing, when the parser
    // refuses the text (error in errorMessage).
    bool addExpression(const CJob &job, const QString &resultName, const QString &unit,
                       const QString &expression, QString *errorMessage = nullptr);

    // Evaluates every formula of the job's key, newest first, and appends to the job the error
    // results of this run, then one computed result per formula. Any thread.
    void apply(CJob &job);

    // As apply, without the computed results: returns the formulas evaluated (empty when the key
    // has none), whose values hold until the next evaluation. One thread only.
    const QList<CompiledExpression *> &evaluateForJob(CJob &job);

    int count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

    // The computed result of a formula: type "real", format 8, value text in "%E" form.
    static CJobResult computedResult(const CompiledExpression &expression);
    // A failure: format 6 ("text"), the message as name and as value text.
    static CJobResult errorResult(const QString &message);

private:
    void evaluate(CompiledExpression &expression, const CJob &job, QList<CJobResult> &errors);
    const QList<CompiledExpression *> &evaluateLocked(CJob &job);

    // File order within a key; evaluated from the back.
    std::unordered_map<QString, std::vector<std::unique_ptr<CompiledExpression>>> m_expressions;
    QList<CompiledExpression *> m_lastEvaluated;
    int m_count = 0;
    // Held over an evaluation and the reading of its values.
    QMutex m_evaluating;
};
