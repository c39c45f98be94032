#pragma once
#include "ediabas/apiexports.h"

#include <QByteArray>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QString>

// The process's one EDIABAS session over an EDIABAS API library.
//
// The library is loaded with QLibrary from an explicit absolute path only (never the system
// search order), lazily at the first apiInit or by load(). Every api* call below goes through
// one recursive session mutex; a caller that needs several calls to stay together (a job and
// the reading of its results) holds an EdiabasApi::Lock around them, so no other thread's job
// can interleave.
//
// Without a library, or without an open session, every call fails cleanly: booleans are false,
// apiState reports ApiError, and apiErrorCode/apiErrorText tell why (LayerError codes).
//
// The status getters (libraryPath, isLoaded, loadError, isSessionOpen) and apiBreak never wait
// for a running job; setLibraryPath and load take the session mutex and so wait until a running job is read.
class EdiabasApi
{
public:
    enum State
    {
        ApiBusy = 0,
        ApiReady = 1,
        ApiBreak = 2,
        ApiError = 3
    };

    // Error codes of the layer itself; EDIABAS's own codes are positive.
    enum LayerError
    {
        NoLibrary = -1, // no library configured, or it could not be loaded
        NoSession = -2, // a call that needs an open session came without one
        JobAborted = -3 // a job still busy at its caller's bound was broken off
    };

    // Sets the library to use. Only an absolute path (or an empty one, meaning none) is taken;
    // a relative path is refused with false. Changing the path ends an open session and unloads
    // the previous library; the new one loads at the next apiInit or load().
    static bool setLibraryPath(const QString &absolutePath);
    static QString libraryPath();
    // Loads the configured library now (the start-up pre-load); false with loadError() on failure.
    static bool load();
    static bool isLoaded();
    // Why the last load failed (empty after a successful one).
    static QString loadError();
    // True between a successful apiInit and the next apiEnd, whoever made them.
    static bool isSessionOpen();

    // Holds the session against other threads for the lifetime of the object.
    class Lock
    {
    public:
        Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        QMutexLocker<QRecursiveMutex> m_locker;
    };

private:
    friend class Lock;
    static QRecursiveMutex &mutex();
};

// Opens the session (loading the library first when needed). An already open session is
// shared: the call returns true without opening a second one.
bool apiInit();
// Breaks a busy job, then ends the session. Nothing happens without an open session.
void apiEnd();
void apiJob(const char *ecu, const char *job, const char *para, const char *resultFilter);
int apiState();
// Aborts the running job from any thread without waiting for the call in progress (which holds
// the session mutex while EDIABAS works); safe against a concurrent apiEnd or unload. Nothing
// happens without an open session.
void apiBreak();
bool apiSetConfig(const char *name, const char *value);
// 0 when there is no error.
int apiErrorCode();
// A copy of the error text, taken under the session mutex; empty when there is none.
QByteArray apiErrorText();
bool apiResultSets(quint16 *sets);
bool apiResultNumber(quint16 *results, quint16 set);
// name and text buffers hold ApiResultBufferSize bytes; they are always NUL-terminated after the call.
bool apiResultName(char *name, quint16 index, quint16 set);
bool apiResultFormat(int *format, const char *result, quint16 set);
bool apiResultText(char *text, const char *result, quint16 set, const char *format);
// buffer holds ApiResultBufferSize bytes; *length is never reported beyond that.
bool apiResultBinary(unsigned char *buffer, quint16 *length, const char *result, quint16 set);
bool apiResultChar(char *value, const char *result, quint16 set);
bool apiResultByte(quint8 *value, const char *result, quint16 set);
bool apiResultInt(qint16 *value, const char *result, quint16 set);
bool apiResultWord(quint16 *value, const char *result, quint16 set);
bool apiResultLong(qint32 *value, const char *result, quint16 set);
bool apiResultDWord(quint32 *value, const char *result, quint16 set);
bool apiResultReal(double *value, const char *result, quint16 set);
