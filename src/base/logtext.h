#pragma once
#include <QByteArray>
#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

// Texts from outside (scripts, models, network clients, INPA programs) on their way into the log.
// Line breaks are written as \n and \r, other control and format characters (and unpaired
// surrogates) become "?", so a text can neither start a line of its own nor garble the line's
// encoding; beyond MaxLogTextChars characters written the text is cut and "..." follows. Only
// the part that is written is looked at, so a text of any size costs the same.
namespace korvu {

// A control, format, surrogate or line/paragraph separator character: one that can break a log
// line, a file name or a shown text.
bool isHiddenChar(char32_t u);

constexpr qsizetype MaxLogTextChars = 512;

enum class LogTextChars
{
    Printable, // printable characters of any script are kept
    Ascii      // everything above U+007E becomes "?" as well
};

QString toLogText(QStringView text, LogTextChars chars = LogTextChars::Printable);
// As UTF-8, for a "%s" of the KLOG macros.
QByteArray logText(QStringView text, LogTextChars chars = LogTextChars::Printable);
// A text given as UTF-8 bytes; only the bytes that can be written are decoded.
QByteArray logText(const QByteArray &utf8, LogTextChars chars = LogTextChars::Printable);
inline QByteArray logText(const char *utf8, LogTextChars chars = LogTextChars::Printable)
{
    return logText(QByteArray(utf8), chars);
}
inline QByteArray logText(const QString &text, LogTextChars chars = LogTextChars::Printable)
{
    return logText(QStringView(text), chars);
}

// A whole log message (UTF-8) under the same rules, without the cut: what the log's layout writes.
// Bytes that are no UTF-8 (encoded surrogates included) become "?" as well. False when nothing
// needs changing, and out is left alone: a plain ASCII message is only scanned.
bool escapeLogMessage(std::string_view utf8, std::string &out);

} // namespace korvu

// The "%s" argument of an outside text in a KLOG line; lives to the end of the statement.
#define KLOG_TEXT(text) (korvu::logText(text).constData())
