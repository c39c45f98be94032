#pragma once
// Builds calls of system functions for VM tests from short argument tokens:
//   i<n>  int immediate (16-bit)        r<d>  real constant        t<text>  text constant
//   g<n>  reference to global n         G<n>  value of global n
//   l<n>  reference to local n          L<n>  value of local n
//   c<text> reference to a text constant (scope const)
#include "ipoassembler.h"

#include <QByteArray>
#include <QByteArrayList>

#include <stdexcept>

namespace InternalScript {

inline void pushArgument(IpoFixture::IpoAssembler &a, IpoFixture::ConstantPool &pool, const QByteArray &token)
{
    using IpoFixture::Scope;
    if (token.isEmpty())
        throw std::invalid_argument("empty argument token");
    const QByteArray rest = token.mid(1);
    switch (token.at(0)) {
    case 'i':
        a.pushInt(qint16(rest.toInt()));
        break;
    case 'r':
        a.pushReal(rest.toDouble());
        break;
    case 't':
        a.pushText(rest);
        break;
    case 'g':
        a.loadRef(Scope::Global, quint16(rest.toUInt()));
        break;
    case 'G':
        a.load(Scope::Global, quint16(rest.toUInt()));
        break;
    case 'l':
        a.loadRef(Scope::Local, quint16(rest.toUInt()));
        break;
    case 'L':
        a.load(Scope::Local, quint16(rest.toUInt()));
        break;
    case 'c':
        a.loadRef(Scope::Const, quint16(pool.text(rest)));
        break;
    default:
        throw std::invalid_argument("unknown argument token: " + token.toStdString());
    }
}

// A marker, the arguments in order, the call.
inline IpoFixture::IpoAssembler &call(IpoFixture::IpoAssembler &a, IpoFixture::ConstantPool &pool,
                                      const QByteArray &name, const QByteArrayList &arguments)
{
    a.marker();
    for (const QByteArray &token : arguments)
        pushArgument(a, pool, token);
    return a.callSystem(name);
}

} // namespace InternalScript
