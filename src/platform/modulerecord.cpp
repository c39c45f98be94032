/*
 * Keeps a map from lower-cased module name to the native path its loader reported, behind one
 * mutex, so notes and lookups may come from any thread. find() answers from the map first; on
 * Windows, a name not in the map is asked of the system, which also finds modules mapped without a
 * note.
 */
#include "modulerecord.h"

#include <QDir>
#include <QHash>
#include <QMutex>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace ModuleRecord {

namespace {
QMutex g_mutex;
QHash<QString, QString> &records()
{
    static QHash<QString, QString> map;
    return map;
}
} // namespace

void noteLoaded(const QString &moduleName, const QString &path)
{
    QMutexLocker lock(&g_mutex);
    records().insert(moduleName.toLower(), QDir::toNativeSeparators(path));
}

void noteUnloaded(const QString &moduleName)
{
    QMutexLocker lock(&g_mutex);
    records().remove(moduleName.toLower());
}

Module find(const QString &moduleName)
{
    Module m;
    {
        QMutexLocker lock(&g_mutex);
        m.path = records().value(moduleName.toLower());
    }
    // A noted name wins over the system, with no system error set.
    if (!m.path.isEmpty()) {
        m.mapped = true;
        return m;
    }
#ifdef Q_OS_WIN
    const std::wstring name = moduleName.toStdWString();
    HMODULE handle = GetModuleHandleW(name.c_str());
    if (!handle)
        return m;
    // A handle alone proves the module is mapped, so mapped can be true while the path is empty
    // and systemError holds the reason.
    m.mapped = true;
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(handle, buffer, MAX_PATH);
    if (n == 0)
        m.systemError = quint32(GetLastError());
    else
        m.path = QDir::toNativeSeparators(QString::fromWCharArray(buffer, int(n)));
#endif
    return m;
}

} // namespace ModuleRecord
