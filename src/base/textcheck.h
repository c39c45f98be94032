#pragma once
#include <QString>
#include <QStringView>

// Texts from outside that are passed on in another form (UTF-8 for EDIABAS, a settings file, a
// file name): a text that form cannot carry is refused, never handed on changed.
namespace TextCheck {

// "<what> holds U+0001 at character 6, <why>": the character at index at (UTF-16 units),
// counted in characters as the user sees them, from 1. The form every refused text takes.
QString charProblem(QStringView text, qsizetype at, const QString &what, const QString &why);
// Index of the first surrogate without its partner; -1 when there is none.
qsizetype firstLoneSurrogate(QStringView text);
// Why text cannot be passed on as UTF-8 unchanged: a lone surrogate (UTF-8 has no form for it),
// or, for a C string, a NUL (it would end the text there). Empty when it can.
QString utf8Problem(QStringView text, const QString &what, bool cString = false);

} // namespace TextCheck
