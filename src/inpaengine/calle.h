#pragma once
// Simulated Windows library calls of the CALLE instruction: the name of a call taken apart, the
// arguments a handler reads above the call marker and writes back through references, and the
// registry of the simulated functions, each carried out through the host imports.
#include "inpaengine/executioncontext.h"
#include "inpaengine/value.h"

#include <QByteArray>
#include <QHash>

#include <functional>

namespace Inpa {

class INpaHostImports;

struct CalleSignature
{
    QByteArray dll;             // lower-case
    QByteArray function;        // as written
    QByteArray key;             // dll + "::" + lower-case function
    bool hasResultSlot = false; // the return value goes to the last argument
    QByteArray name;            // the whole name as given
};

CalleSignature parseCalleName(const QByteArray &name);

struct CalleArgs
{
    ExecutionContext *context = nullptr;
    quint64 base = 0;  // stack index of argument 0
    quint64 count = 0; // values above the marker
    CalleSignature signature;

    // The arguments of the call in progress: those above the top marker of the context.
    static CalleArgs fromContext(ExecutionContext &context, const CalleSignature &signature);

    Value value(quint64 i) const;
    qint32 argInt(quint64 i) const;
    QByteArray argText(quint64 i) const;
    // Writes only through an argument that is a reference; anything else is dropped.
    void setInt(quint64 i, qint32 v);
    void setText(quint64 i, const QByteArray &s);
    // The return value, when the call has a result slot.
    void setResultInt(qint32 v);
    void setResultText(const QByteArray &s);

private:
    const Value *stackValue(quint64 i) const;
    void assign(quint64 i, const Value &v);
};

using CalleHandler = std::function<void(CalleArgs &, INpaHostImports &)>;
using CalleRegistry = QHash<QByteArray, CalleHandler>;

CalleRegistry buildCalleRegistry();

// wvsprintfA as the engine does it: only the first conversion is expanded, length modifiers are
// dropped, width and precision are clamped to 127, numbers use the C locale whatever the
// process locale is. The formatted part is at most 127 bytes.
QByteArray formatFirstConversion(const QByteArray &format, qint32 intValue, double realValue,
                                 const QByteArray &textValue);

} // namespace Inpa
