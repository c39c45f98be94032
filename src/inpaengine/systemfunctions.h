#pragma once
// The system functions a compiled script calls by an 8-bit id: their names, and the text form
// in which script texts go into log lines.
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

// Script texts in log lines: characters above U+007E and control characters become "?", line
// breaks are written as \n and \r, so a text can neither garble a line's encoding nor start a
// line of its own; beyond kMaxLogTextChars characters written the text is cut and "..." follows.
constexpr qsizetype kMaxLogTextChars = 512;
QString toLogText(const QString &text);

} // namespace Inpa
