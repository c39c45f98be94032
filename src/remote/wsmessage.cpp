/*
 * Turns one client text frame into a typed WsMessage. The text is parsed as JSON, "cmd" picks the
 * subclass, and that command's fields are read as strings. The shared requestId is set last. Null
 * comes back for anything that is not a JSON object, names an unknown command, or lacks prg or job
 * where the command needs them.
 */
#include "remote/wsmessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>

WsMessage::~WsMessage() = default;

namespace {

QString stringOf(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Numbers, null and missing keys all read as an empty string, so a required field of the wrong
    // type fails the same isEmpty check as an absent one.
    return value.isString() ? value.toString() : QString();
}

// A JSON number as an id; anything that is no whole number in range counts as 0.
quint64 idOf(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The upper bound is 2^53, beyond which a double no longer holds every whole number. A
    // fraction such as 3.7 passes these checks and the cast truncates it to 3.
    if (!std::isfinite(number) || number < 1 || number > 9007199254740992.0)
        return 0;
    return quint64(number);
}

} // namespace

std::unique_ptr<WsMessage> parseWsMessage(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return nullptr;
    const QJsonObject object = doc.object();
    // Lower-casing makes "StartJob", "STARTJOB" and "startjob" all select the same branch.
    const QString cmd = stringOf(object, "cmd").toLower();
    const QString requestId = stringOf(object, "requestId");
    std::unique_ptr<WsMessage> message;
    if (cmd == QLatin1String("startjob")) {
        auto m = std::make_unique<WsStartJobMsg>();
        m->prg = stringOf(object, "prg");
        m->job = stringOf(object, "job");
        m->arg = stringOf(object, "arg");
        m->virtualName = stringOf(object, "virtual");
        m->requestorId = stringOf(object, "requestorId");
        // Only prg and job are required; arg, virtual and requestorId stay empty when absent.
        if (m->prg.isEmpty() || m->job.isEmpty())
            return nullptr;
        message = std::move(m);
    } else if (cmd == QLatin1String("stopjob")) {
        auto m = std::make_unique<WsStopJobMsg>();
        m->prg = stringOf(object, "prg");
        m->job = stringOf(object, "job");
        m->virtualName = stringOf(object, "virtual");
        if (m->prg.isEmpty() || m->job.isEmpty())
            return nullptr;
        message = std::move(m);
    } else if (cmd == QLatin1String("listjobs")) {
        // listjobs and ping carry nothing beyond the requestId set below.
        message = std::make_unique<WsListJobsMsg>();
    } else if (cmd == QLatin1String("ping")) {
        message = std::make_unique<WsPingMsg>();
    } else if (cmd == QLatin1String("runjobonce")) {
        auto m = std::make_unique<WsRunJobOnceMsg>();
        m->prg = stringOf(object, "prg");
        m->job = stringOf(object, "job");
        m->arg = stringOf(object, "arg");
        // The id is 0 when missing or invalid; prg and job alone decide whether the frame is
        // accepted.
        m->socketId = idOf(object, "socketId");
        if (m->prg.isEmpty() || m->job.isEmpty())
            return nullptr;
        message = std::move(m);
    } else {
        return nullptr;
    }
    // Set after the type-specific branch, so every command gets it; it is empty when absent or not
    // a string.
    message->requestId = requestId;
    return message;
}
