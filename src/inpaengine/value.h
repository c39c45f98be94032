#pragma once
// The INPA script's datum: a type code, a payload (nothing, bool, 32-bit integer, double or a
// UTF-8 byte string) and the fields of a variable reference. Copied by value on every push and
// load, so it stays small: the text lives in the payload union and is implicitly shared.
#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <new>
#include <utility>

namespace Inpa {

// Text bytes put into values on this thread so far: the engine's memory check looks at its
// growth to know when to count what a run holds.
inline thread_local quint64 t_textBytesMade = 0;

// Codes outside the named ones are kept as they come (any byte).
enum class ValueType : quint8
{
    Void = 0,
    Bool = 1,
    Byte = 2,
    Int = 3,
    Long = 4,
    Real = 5,
    String = 6,
    LongLike = 7,
    IntLike = 8,
    Reference = 9
};

enum class ValueScope : quint8
{
    Global = 0,
    Const = 1,
    Local = 2,
    Screen = 64,
    Menu = 65,
    StateMachine = 66
};

// "global", "const", "local", "screen", "menu", "sm", or "?" for any other code.
const char *scopeLabel(ValueScope scope);

class Value
{
public:
    enum class Payload : quint8
    {
        None,
        Bool,
        Int,
        Real,
        Text
    };

    Value() noexcept : Value(ValueType::Void) {}
    explicit Value(ValueType type) noexcept : m_type(type) {}

    static Value fromBool(bool b, ValueType type = ValueType::Bool) noexcept
    {
        Value v(type);
        v.m_payload = Payload::Bool;
        v.m_u.b = b;
        return v;
    }
    static Value fromInt(qint32 i, ValueType type = ValueType::Int) noexcept
    {
        Value v(type);
        v.m_payload = Payload::Int;
        v.m_u.i = i;
        return v;
    }
    static Value fromReal(double d, ValueType type = ValueType::Real) noexcept
    {
        Value v(type);
        v.m_payload = Payload::Real;
        v.m_u.d = d;
        return v;
    }
    static Value fromText(QByteArray text, ValueType type = ValueType::String) noexcept
    {
        Value v(type);
        v.m_payload = Payload::Text;
        t_textBytesMade += quint64(text.size());
        new (&v.m_u.text) QByteArray(std::move(text));
        return v;
    }

    Value(const Value &other) noexcept { copyFrom(other); }
    Value(Value &&other) noexcept { moveFrom(std::move(other)); }
    Value &operator=(const Value &other) noexcept
    {
        if (this != &other) {
            destroyText();
            copyFrom(other);
        }
        return *this;
    }
    Value &operator=(Value &&other) noexcept
    {
        if (this != &other) {
            destroyText();
            moveFrom(std::move(other));
        }
        return *this;
    }
    ~Value() { destroyText(); }

    ValueType type() const { return m_type; }
    void setType(ValueType type) { m_type = type; }
    Payload payload() const { return m_payload; }

    // The payload as stored; each is meaningful only for its own payload kind.
    bool boolPayload() const { return m_payload == Payload::Bool && m_u.b; }
    qint32 intPayload() const { return m_payload == Payload::Int ? m_u.i : 0; }
    double realPayload() const { return m_payload == Payload::Real ? m_u.d : 0.0; }
    const QByteArray &textPayload() const
    {
        static const QByteArray empty;
        return m_payload == Payload::Text ? m_u.text : empty;
    }

    bool isReference() const { return m_isReference; }
    ValueScope scope() const { return m_scope; }
    qint32 index() const { return m_index; }
    quint64 frameBase() const { return m_frameBase; }
    void setReference(ValueScope scope, qint32 index, quint64 frameBase = 0)
    {
        m_isReference = true;
        m_scope = scope;
        m_index = index;
        m_frameBase = frameBase;
    }

    // Conversions look at the payload only, never at the type code.
    bool toBool() const;
    qint32 toInt() const;
    double toReal() const;
    QByteArray toString() const;

    // Locale-independent helpers behind the conversions.
    static qint32 parseInt(QByteArrayView text);
    static double parseReal(QByteArrayView text);
    static qint32 realToInt(double d);
    static QByteArray formatReal(double d); // "%f" in the C locale

private:
    void destroyText() noexcept
    {
        if (m_payload == Payload::Text)
            m_u.text.~QByteArray();
    }
    // Expects no live text in this value.
    void copyFrom(const Value &o) noexcept
    {
        copyHead(o);
        switch (o.m_payload) {
        case Payload::Bool:
            m_u.b = o.m_u.b;
            break;
        case Payload::Int:
            m_u.i = o.m_u.i;
            break;
        case Payload::Real:
            m_u.d = o.m_u.d;
            break;
        case Payload::Text:
            new (&m_u.text) QByteArray(o.m_u.text);
            break;
        case Payload::None:
            break;
        }
    }
    void moveFrom(Value &&o) noexcept
    {
        if (o.m_payload != Payload::Text)
            return copyFrom(o);
        copyHead(o);
        new (&m_u.text) QByteArray(std::move(o.m_u.text));
    }
    void copyHead(const Value &o) noexcept
    {
        m_type = o.m_type;
        m_payload = o.m_payload;
        m_isReference = o.m_isReference;
        m_scope = o.m_scope;
        m_index = o.m_index;
        m_frameBase = o.m_frameBase;
    }

    ValueType m_type = ValueType::Void;
    Payload m_payload = Payload::None;
    bool m_isReference = false;
    ValueScope m_scope = ValueScope::Global;
    qint32 m_index = 0;
    quint64 m_frameBase = 0;
    union U {
        U() noexcept {}
        ~U() {}
        bool b;
        qint32 i;
        double d;
        QByteArray text;
    } m_u;
};

// The zero value of a type code; codes without one give a void value.
Value makeDefaultValue(ValueType type);

} // namespace Inpa
