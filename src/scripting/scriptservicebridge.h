#pragma once
#include <QJsonObject>
#include <QHash>
#include <QJSValue>
#include <QList>
#include <QMetaMethod>
#include <QObject>
#include <QStringList>

class QJSEngine;
class ScriptingService;

// The process-wide scripting service as one script engine reaches it: a stand-in living on the
// script thread that calls the service's invokable methods by name. The service itself is never
// wrapped by an engine: engines on several threads would share (and race on) its wrapper data,
// and a wrapper would offer scripts the service's QObject members.
class ScriptServiceBridge : public QObject
{
    Q_OBJECT
public:
    explicit ScriptServiceBridge(QObject *service, QJSEngine *engine, QObject *parent = nullptr);

    // The public invokable methods the service declares itself, in declaration order.
    static QStringList methodNames(const QMetaObject *meta);

    // Calls the service method of that name taking as many arguments as the JSON array args holds,
    // each converted to the parameter's type (null as the type's empty value), and answers its
    // envelope as JSON text. Texts cross the engine's boundary far cheaper than objects. A name or
    // count the service does not have, or an argument that does not convert, throws a TypeError.
    // An envelope of more than MaxTextBytes is kept for takeAnswer and the text is empty: the
    // engine's JSON.parse keeps every element of an array on its value stack, and a text of at
    // most MaxTextBytes holds fewer elements than even the engine's default stack takes.
    Q_INVOKABLE QString call(const QString &method, const QString &args);
    // The envelope the last call kept, built as script values on this side; then forgotten.
    Q_INVOKABLE QJSValue takeAnswer();

    static constexpr qsizetype MaxTextBytes = 1 << 20;

private:
    struct Target
    {
        QMetaMethod method;
        QList<QByteArray> typeNames;
        bool directJob = false; // ScriptingService::execJob: answered by execJobText
    };
    // The method of that name taking count arguments, looked up once per name and count.
    const Target *findTarget(const QString &name, qsizetype count);

    QObject *m_service;
    QJSEngine *m_engine;
    QHash<QString, Target> m_targets;
    ScriptingService *m_scripting;
    QJsonObject m_kept;
};
