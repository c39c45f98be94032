/*
 * Installs a process-wide unhandled-exception filter that writes a minidump when the program
 * crashes and then lets the process end. install() copies the crash folder once into a fixed
 * wide-character buffer, so the filter, which runs after the crash, reads it without calling into
 * Qt. The filter names the dump after the local time and writes it through MiniDumpWriteDump.
 */
#include "crashhandler.h"

// Windows: a minidump through the system's unhandled-exception filter.
#ifdef Q_OS_WIN

#include <QDir>

#include <dbghelp.h>
#include <shlobj.h>
#include <windows.h>

namespace CrashHandler {

// Log lines are not kept on this platform; the body is empty.
void recordLogLine(const char *, size_t) {}

// Crash folder in native form, zero-filled until install() copies into it; an empty first
// character makes the filter write MiniDump.dmp in the current directory instead.
static wchar_t g_folder[MAX_PATH];

static LONG WINAPI topLevelExceptionFilter(EXCEPTION_POINTERS *pointers)
{
    wchar_t fileName[MAX_PATH] = L"MiniDump.dmp";
    if (g_folder[0]) {
        SHCreateDirectoryExW(nullptr, g_folder, nullptr);
        SYSTEMTIME st;
        GetLocalTime(&st);
        // Names the dump crash-YYYYMMDD-HHMMSS.dmp inside the folder; with CREATE_ALWAYS, a second
        // crash in the same second replaces the first dump.
        swprintf(fileName, MAX_PATH, L"%ls\\crash-%04d%02d%02d-%02d%02d%02d.dmp", g_folder, st.wYear,
                 st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    }
    HANDLE file =
        CreateFileW(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // When the file cannot be created, no dump is written and the process still ends.
    if (file == INVALID_HANDLE_VALUE)
        return EXCEPTION_EXECUTE_HANDLER;
    MINIDUMP_EXCEPTION_INFORMATION info;
    info.ThreadId = GetCurrentThreadId();
    info.ExceptionPointers = pointers;
    info.ClientPointers = TRUE;
    // Data segments and thread info are always included; when the environment variable exists,
    // unloaded modules and memory referenced from stacks are added.
    MINIDUMP_TYPE type = MINIDUMP_TYPE(MiniDumpWithDataSegs | MiniDumpWithThreadInfo);
    if (GetEnvironmentVariableW(L"KORVU_FULLDUMP", nullptr, 0) != 0)
        type = MINIDUMP_TYPE(type | MiniDumpWithUnloadedModules | MiniDumpWithIndirectlyReferencedMemory);
    MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, type, &info, nullptr, nullptr);
    CloseHandle(file);
    return EXCEPTION_EXECUTE_HANDLER;
}

void install()
{
    const QString folder = QDir::toNativeSeparators(crashFolder());
    // A folder that does not fit is skipped and g_folder stays empty; toWCharArray writes no
    // terminator, so the zeroed static buffer supplies it.
    if (!folder.isEmpty() && folder.size() < MAX_PATH)
        folder.toWCharArray(g_folder);
    // Set after the folder is copied, so the filter never sees a half-filled path.
    SetUnhandledExceptionFilter(topLevelExceptionFilter);
}

} // namespace CrashHandler

#endif
