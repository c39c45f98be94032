#pragma once
#include <QString>
#include <memory>

// One command frame of a WebSocket client, parsed by parseWsMessage.
class WsMessage
{
public:
    enum Type
    {
        Base = 0,
        StartJob = 1,
        StopJob = 2,
        ListJobs = 3,
        Ping = 4,
        RunJobOnce = 5
    };

    explicit WsMessage(int type = Base) : type(type) {}
    virtual ~WsMessage();

    int type = Base;
    QString requestId;
};

class WsStartJobMsg : public WsMessage
{
public:
    WsStartJobMsg() : WsMessage(StartJob) {}
    QString prg;
    QString job;
    QString arg;
    QString virtualName;
    QString requestorId;
};

class WsStopJobMsg : public WsMessage
{
public:
    WsStopJobMsg() : WsMessage(StopJob) {}
    QString prg;
    QString job;
    // Given by clients that started the job under a virtual name; may be empty.
    QString virtualName;
};

class WsListJobsMsg : public WsMessage
{
public:
    WsListJobsMsg() : WsMessage(ListJobs) {}
};

class WsPingMsg : public WsMessage
{
public:
    WsPingMsg() : WsMessage(Ping) {}
};

class WsRunJobOnceMsg : public WsMessage
{
public:
    WsRunJobOnceMsg() : WsMessage(RunJobOnce) {}
    QString prg;
    QString job;
    QString arg;
    quint64 socketId = 0;
};

// Null for anything but a JSON object with a known "cmd" (any letter case) and the fields that
// command needs.
std::unique_ptr<WsMessage> parseWsMessage(const QString &text);
