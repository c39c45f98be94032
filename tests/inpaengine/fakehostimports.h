/*
 * Stands in for the host-imports interface in tests: each query notes its call in log and returns
 * a field the test sets, such as boolAnswer, textAnswer, intAnswer, tickCount or currentDirectory.
 * charLower and charUpper answer with the case-changed argument instead of a field. Path aliases
 * and the sandbox policy are stored in their own fields rather than the log, and the policy setter
 * also counts its calls. A test sets the answers, runs the handler, then compares log entries in
 * call order.
 */
#pragma once
// A host-imports double: answers from fields the test sets and writes down every operation
// with its arguments, so a handler's reads and writes can be checked without a file system.
#include "inpaengine/hostimports.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>

class FakeHostImports : public Inpa::INpaHostImports
{
public:
    // Grows by one entry per noted call and is never cleared here; tests read it in call order.
    QStringList log; // "operation(arg|arg|...)"
    QByteArray currentDirectory = "C:/EC-APPS/INPA/BIN";
    bool boolAnswer = true;
    QByteArray textAnswer = "answer";
    qint32 intAnswer = 17;
    // Set above 32 bits, so a caller that narrows the tick count gets a different number.
    qint64 tickCount = 0x1'0000'0005LL;
    QList<QPair<QString, QString>> aliases;
    Inpa::SandboxPolicy policy;
    int policyCalls = 0;

    // The comma operator records the call first, then returns the field's current value.
    QByteArray getCurrentDirectory() override { return note("getCurrentDirectory", {}), currentDirectory; }
    bool setCurrentDirectory(const QByteArray &p) override
    {
        return note("setCurrentDirectory", {p}), boolAnswer;
    }
    bool createDirectory(const QByteArray &p) override { return note("createDirectory", {p}), boolAnswer; }
    bool fileExists(const QByteArray &p) override { return note("fileExists", {p}), boolAnswer; }
    QByteArray getPrivateProfileString(const QByteArray &s, const QByteArray &k, const QByteArray &d,
                                       const QByteArray &f) override
    {
        return note("getPrivateProfileString", {s, k, d, f}), textAnswer;
    }
    qint32 getPrivateProfileInt(const QByteArray &s, const QByteArray &k, qint32 d,
                                const QByteArray &f) override
    {
        return note("getPrivateProfileInt", {s, k, QByteArray::number(d), f}), intAnswer;
    }
    bool writePrivateProfileString(const QByteArray &s, const QByteArray &k, const QByteArray &v,
                                   const QByteArray &f) override
    {
        return note("writePrivateProfileString", {s, k, v, f}), boolAnswer;
    }
    QByteArray getEnvironmentVariable(const QByteArray &n) override
    {
        return note("getEnvironmentVariable", {n}), textAnswer;
    }
    QByteArray getCommandLine() override { return note("getCommandLine", {}), textAnswer; }
    QByteArray getComputerName() override { return note("getComputerName", {}), textAnswer; }
    QByteArray getUserName() override { return note("getUserName", {}), textAnswer; }
    QByteArray getWindowsDirectory() override { return note("getWindowsDirectory", {}), textAnswer; }
    qint64 getTickCount() override { return note("getTickCount", {}), tickCount; }
    QByteArray charLower(const QByteArray &t) override { return note("charLower", {t}), t.toLower(); }
    QByteArray charUpper(const QByteArray &t) override { return note("charUpper", {t}), t.toUpper(); }
    QString readablePath(const QByteArray &p) override
    {
        return note("readablePath", {p}), QString::fromUtf8(p);
    }
    bool shellExecute(const QByteArray &o, const QByteArray &f, const QByteArray &p) override
    {
        return note("shellExecute", {o, f, p}), boolAnswer;
    }
    // Aliases are appended in call order, and duplicates are kept.
    void addPathAlias(const QString &prefix, const QString &target) override
    {
        aliases.append({prefix, target});
    }
    void setRootRedirect(const QString &p) override { note("setRootRedirect", {p.toUtf8()}); }
    // The call recorder, the shell-execute confirmation and reservedQuery leave no log entry;
    // reservedQuery always answers false.
    void setCallRecorder(InpaCallRecorder *) override {}
    bool reservedQuery() override { return false; }
    // Only the last policy is kept, while policyCalls counts how often one was set.
    void setSandboxPolicy(const Inpa::SandboxPolicy &p) override
    {
        policy = p;
        ++policyCalls;
    }
    void setShellExecuteConfirmation(Inpa::ShellExecuteConfirmation) override {}

private:
    // Builds entries such as getPrivateProfileInt(S|K|5|f.ini), or getTickCount() when there are
    // no arguments. An argument that itself contains '|' cannot be told apart from two arguments.
    void note(const char *op, const QList<QByteArray> &args)
    {
        QStringList parts;
        for (const QByteArray &a : args)
            parts.append(QString::fromUtf8(a));
        log.append(QString::fromLatin1(op) + QLatin1Char('(') + parts.join(QLatin1Char('|')) +
                   QLatin1Char(')'));
    }
};
