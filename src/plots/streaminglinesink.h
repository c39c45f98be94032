#pragma once
#include <QByteArray>

// Where a plot window sends its streaming lines: the streaming dialog of the remote interfaces
// implements it and forwards each line to the relay client while it is authenticated.
class StreamingLineSink
{
public:
    virtual ~StreamingLineSink() = default;
    // One line: a compact JSON object and a line feed.
    virtual void sendData(const QByteArray &line) = 0;
};
