#pragma once
// The system functions a compiled script calls by an 8-bit id: their names, and the text form
// in which script texts go into log lines.
#include "base/logtext.h"

#include <QString>
#include <QtGlobal>

namespace Inpa {

struct SystemFunctionInfo
{
    quint8 id;
    const char *name;
};

// The 159 entries in ascending id order (0 to 161 without 25, 53 and 160).
const SystemFunctionInfo *systemFunctionTable(int *count);

// The name of the low byte of the id, or nullptr when the table has no entry for it.
const char *systemFunctionName(int id);

// Script texts in log lines: korvu::toLogText, with everything above U+007E written as "?".
constexpr qsizetype kMaxLogTextChars = korvu::MaxLogTextChars;
inline QString toLogText(const QString &text)
{
    return korvu::toLogText(text, korvu::LogTextChars::Ascii);
}

} // namespace Inpa
