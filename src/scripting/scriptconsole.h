#pragma once
#include <QObject>
#include <QString>

#include <functional>

// What a script's console.log reaches: one method, handing each line to the script thread.
class ScriptConsole : public QObject
{
    Q_OBJECT
public:
    explicit ScriptConsole(std::function<void(const QString &)> sink, QObject *parent = nullptr)
        : QObject(parent), m_sink(std::move(sink))
    {
    }

    Q_INVOKABLE void log(const QString &line) { m_sink(line); }

private:
    std::function<void(const QString &)> m_sink;
};
