#pragma once
#include <QList>
#include <QString>

// Where the first run may write the detected cable port into the loaded EDIABAS's own configuration:
// EdiabasLib's ObdComPort while it is empty, or the Port of BMW EDIABAS's current obd.ini section
// while that is empty. The user is asked before anything is written.
namespace FirstRunPortConfig {

struct Write
{
    enum Kind
    {
        EdiabasLibObdComPort,
        BmwObdPort
    };
    Kind kind = EdiabasLibObdComPort;
    QString file;
    QString section; // obd.ini section (BmwObdPort)
    QString key;
    QString value;
};

// EdiabasLib is loaded and its ObdComPort is empty: the detection runs again at each start.
bool ediabasLibPortMissing();
// The writes the detected port calls for; none when the configured files already name a port.
QList<Write> proposals(const QString &port);
// Performs one write and logs it; false on failure (logged with the reason).
bool apply(const Write &write);
// "file", "key" and "value" of each write, for the question put to the user.
QString describe(const QList<Write> &writes);

} // namespace FirstRunPortConfig
