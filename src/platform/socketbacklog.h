#pragma once
#include <QtGlobal>

namespace SocketBacklog {

// Bytes that arrived on a connected socket and wait in the system, not yet read by the program
// (Qt's own read buffer not included); -1 when the system does not tell.
qint64 unreadBytes(qintptr descriptor);

} // namespace SocketBacklog
