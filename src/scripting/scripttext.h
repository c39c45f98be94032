#pragma once
#include <QString>
#include <QStringView>

// Texts of scripts (results, console lines, errors) cut to a bound, with a mark that says how
// much was left out. A long text is first cut inside the engine, so that only its beginning is
// copied out: the functions take that beginning and the length of the whole text. Cuts never
// split a surrogate pair.
namespace ScriptText {

// How a text is sent, which decides the bytes it takes.
enum class Form
{
    // Inside a JSON string: UTF-8, escapes included.
    Json,
    // As Json, and once more inside the JSON text of that, itself in a JSON string: a tool answer
    // sent both as structured content and as text.
    JsonAndText,
};

// The bytes the text takes in the form. Counting stops once past limit.
qint64 jsonBytes(QStringView text, qint64 limit = -1, Form form = Form::Json);
// " [... 12 of 40 characters left out]"
QString leftOutMark(qint64 leftOut, qint64 length);
// head: the beginning of a text of length characters (all of it when length is its size). The
// text when it takes at most maxBytes; else as much of its beginning as fits with the mark, or an
// empty text when not even the mark fits.
QString fitJson(const QString &head, qint64 length, qint64 maxBytes, Form form = Form::Json);
// As fitJson for a whole text: one cut already (ending in the mark) is cut further with the mark
// counting from its whole length.
QString shortenJson(const QString &text, qint64 maxBytes, Form form = Form::Json);
// As fitJson, counting characters.
QString fitChars(const QString &head, qint64 length, qint64 maxChars);
// As shortenJson, counting characters.
QString shorten(const QString &text, qint64 maxChars);

} // namespace ScriptText
