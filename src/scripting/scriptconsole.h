#pragma once
#include <QObject>
#include <QString>

#include <functional>

// What a script's console.log reaches: one method, handing each line to the script thread. A
// long line comes cut to its beginning, with the whole line's length.
class ScriptConsole : public QObject
{
    Q_OBJECT
public:
    using Sink = std::function<void(const QString &line, qint64 length)>;
    explicit ScriptConsole(Sink sink, QObject *parent = nullptr) : QObject(parent), m_sink(std::move(sink)) {}

    Q_INVOKABLE void log(const QString &line) { m_sink(line, line.size()); }
    Q_INVOKABLE void logCut(const QString &head, double length) { m_sink(head, qint64(length)); }

private:
    Sink m_sink;
};
