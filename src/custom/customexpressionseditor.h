#pragma once
#include "jobs/resultpostprocessor.h"

#include <QFuture>
#include <QString>

#include <atomic>
#include <memory>

class ExpressionEvaluator;

// The user's computed results (config/customexpressions.xml): after every job the runner calls
// applyExpressions, which appends one "real" result per formula of the job's ECU and key.
// The table is read once, built aside and published whole, so a job sees none or all of it;
// a job that ends while the file is being read runs without formulas.
class CustomExpressionsEditor : public ResultPostProcessor
{
public:
    static constexpr const char *DefaultFileName = "config/customexpressions.xml";

    // A relative file name is resolved in the folder of korvu.ini when loading; logs keep it as given.
    explicit CustomExpressionsEditor(const QString &fileName = QString::fromLatin1(DefaultFileName));
    ~CustomExpressionsEditor() override;

    // The editor the runners share. It is never destroyed: a runner left alive at shut-down may still call
    // it.
    static CustomExpressionsEditor &instance();

    QString fileName() const { return m_fileName; }

    // Reads the file and publishes its formulas. Only the first call loads; returns true when a
    // file was read.
    bool loadConfig();
    // Runs loadConfig on the global thread pool; "Custom expressions config loaded successfully
    // in background" is logged only when a file was read.
    QFuture<bool> loadInBackground();

    // Any runner thread (the cyclic runner and the Job Tool's at once).
    void applyExpressions(CJob &job) override;

    // Number of formulas published; 0 until loaded.
    int expressionCount() const;

private:
    QString m_fileName;
    std::atomic<bool> m_loadClaimed{false};
    std::atomic<ExpressionEvaluator *> m_published{nullptr};
    std::unique_ptr<ExpressionEvaluator> m_evaluator;
};
