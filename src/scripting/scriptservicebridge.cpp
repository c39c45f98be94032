#include "scripting/scriptservicebridge.h"

#include "scripting/scriptingservice.h"

#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <utility>

namespace {

bool isScriptMethod(const QMetaMethod &m)
{
    return m.methodType() == QMetaMethod::Method && m.access() == QMetaMethod::Public;
}

// Characters the way through UTF-8 and the JSON reader would change before any check of the
// service sees them: the engine's JSON.stringify leaves a lone surrogate as it is, which UTF-8
// makes "?", and the JSON reader drops a byte order mark that starts a string. Both are passed
// as escapes, which the reader turns back into the character. JSON outside strings is ASCII.
bool changedOnTheWay(QChar c)
{
    return c.isSurrogate() || c.unicode() == 0xFEFF;
}

QByteArray jsonUtf8(const QString &json)
{
    if (std::none_of(json.cbegin(), json.cend(), changedOnTheWay))
        return json.toUtf8();
    QString escaped;
    escaped.reserve(json.size() + 16);
    for (qsizetype i = 0; i < json.size(); ++i) {
        const QChar c = json.at(i);
        if (c.isHighSurrogate() && i + 1 < json.size() && json.at(i + 1).isLowSurrogate()) {
            escaped.append(c);
            escaped.append(json.at(++i));
        } else if (changedOnTheWay(c)) {
            escaped.append(QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0')));
        } else {
            escaped.append(c);
        }
    }
    return escaped.toUtf8();
}

} // namespace

ScriptServiceBridge::ScriptServiceBridge(QObject *service, QJSEngine *engine, QObject *parent)
    : QObject(parent), m_service(service), m_engine(engine),
      m_scripting(qobject_cast<ScriptingService *>(service))
{
}

QStringList ScriptServiceBridge::methodNames(const QMetaObject *meta)
{
    QStringList names;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        const QString name = QString::fromLatin1(m.name());
        if (isScriptMethod(m) && !names.contains(name))
            names.append(name);
    }
    return names;
}

const ScriptServiceBridge::Target *ScriptServiceBridge::findTarget(const QString &name, qsizetype count)
{
    const QString key = name + QLatin1Char('/') + QString::number(count);
    if (auto it = m_targets.constFind(key); it != m_targets.cend())
        return it->method.isValid() ? &*it : nullptr;
    // Parameters with defaults give one method per omitted tail: pick the one taking all arguments.
    const QMetaObject *meta = m_service->metaObject();
    const QByteArray latin = name.toLatin1();
    Target target;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (isScriptMethod(m) && m.name() == latin && m.parameterCount() == count &&
            m.returnMetaType() == QMetaType::fromType<QJsonObject>()) {
            target = {m, m.parameterTypes(), m_scripting && latin == "execJob"};
            break;
        }
    }
    // Unknown names are remembered too, within reason: scripts may make up any number of them.
    if (!target.method.isValid() && m_targets.size() > 256)
        return nullptr;
    const auto it = m_targets.insert(key, target);
    return it->method.isValid() ? &*it : nullptr;
}

QString ScriptServiceBridge::call(const QString &method, const QString &args)
{
    const QJsonArray values = QJsonDocument::fromJson(jsonUtf8(args)).array();
    const Target *found = findTarget(method, values.size());
    auto fail = [&](const QString &why) {
        if (m_engine)
            m_engine->throwError(QJSValue::TypeError, QStringLiteral("scripting.%1: %2").arg(method, why));
        return QStringLiteral("null");
    };
    if (!found || values.size() > 10)
        return fail(QStringLiteral("no such method taking %1 arguments").arg(values.size()));

    QVarLengthArray<QVariant, 10> arguments;
    for (int i = 0; i < values.size(); ++i) {
        const QMetaType type = found->method.parameterMetaType(i);
        const QJsonValue value = values.at(i);
        QVariant argument;
        if (value.isNull() || value.isUndefined())
            argument = QVariant(type);
        else if (type == QMetaType::fromType<QJsonObject>() && value.isObject())
            argument = QVariant(value.toObject());
        else if (type == QMetaType::fromType<QVariantMap>() && value.isObject())
            argument = QVariant(value.toObject().toVariantMap());
        else if (value.isObject() || value.isArray() || !(argument = value.toVariant()).convert(type))
            return fail(QStringLiteral("argument %1 is not a %2").arg(i + 1).arg(QLatin1String(type.name())));
        arguments.append(argument);
    }
    std::array<QGenericArgument, 10> generic{};
    for (int i = 0; i < arguments.size(); ++i)
        generic[i] = QGenericArgument(found->typeNames.at(i).constData(), arguments[i].constData());
    // The direct job, the call scripts make most, skips the object and its serialisation.
    if (found->directJob) {
        const QString text =
            m_scripting->execJobText(arguments[0].toString(), arguments[1].toString(),
                                     arguments.size() > 2 ? arguments[2].toMap() : QVariantMap());
        if (text.size() <= MaxTextBytes / 3) // at most 3 UTF-8 bytes a character
            return text;
        const QByteArray utf8 = text.toUtf8();
        if (utf8.size() <= MaxTextBytes)
            return text;
        m_kept = QJsonDocument::fromJson(utf8).object();
        return QString();
    }
    QJsonObject answer;
    found->method.invoke(m_service, Qt::DirectConnection, Q_RETURN_ARG(QJsonObject, answer), generic[0],
                         generic[1], generic[2], generic[3], generic[4], generic[5], generic[6], generic[7],
                         generic[8], generic[9]);
    const QByteArray utf8 = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    if (utf8.size() <= MaxTextBytes)
        return QString::fromUtf8(utf8);
    m_kept = answer;
    return QString();
}

QJSValue ScriptServiceBridge::takeAnswer()
{
    const QJsonObject answer = std::exchange(m_kept, QJsonObject());
    return m_engine ? m_engine->toScriptValue(answer) : QJSValue();
}
