#pragma once
// Compiled scripts for the INPA runner thread, written to files with the fixture writer, and a
// harness that drives an InpaRunnerThread from the test's (GUI) thread and records what comes
// back: status lines, frames and script exits.
#include "inpahost/inparunnerthread.h"
#include "ipoassembler.h"
#include "ipofixturewriter.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace RunnerFixture {

using IpoFixture::IpoAssembler;

struct Script
{
    IpoFixture::ConstantPool pool;
    IpoFixture::IpoFixtureWriter writer;
    QList<quint8> globalTypes = {IpoFixture::Type::String, IpoFixture::Type::Int, IpoFixture::Type::Int};

    IpoAssembler code() { return IpoAssembler(&pool); }

    // A call with arguments: i<n> int, t<text> text, g<n> reference to global n, s<n> reference to
    // screen n, b<0|1> bool.
    IpoAssembler &call(IpoAssembler &a, const QByteArray &name, const QByteArrayList &args = {})
    {
        a.marker();
        for (const QByteArray &arg : args) {
            const QByteArray rest = arg.mid(1);
            switch (arg.at(0)) {
            case 'i':
                a.pushInt(qint16(rest.toInt()));
                break;
            case 't':
                a.pushText(rest);
                break;
            case 'g':
                a.loadRef(IpoFixture::Scope::Global, quint16(rest.toUInt()));
                break;
            case 's':
                a.loadRef(IpoFixture::Scope::Screen, quint16(rest.toUInt()));
                break;
            case 'b':
                a.pushBool(rest == "1");
                break;
            }
        }
        return a.callSystem(name);
    }

    static IpoFixture::Block block(qint16 id, const QByteArray &name, const QList<IpoFixture::Instr> &code,
                                   qint16 aux = 0, const QByteArray &label = {})
    {
        IpoFixture::Header h;
        h.name = name;
        h.id = id;
        h.aux = aux;
        h.text1 = label;
        return IpoFixture::Block{h, code};
    }

    // An endless loop after the given start.
    IpoAssembler &loopForever(IpoAssembler &a) { return a.label("top").jump("top"); }

    bool save(const QString &path)
    {
        writer.globals(globalTypes);
        writer.constants(pool.constants());
        return writer.save(path);
    }
};

// Title "Fixture"; screen 7 writes "Hello" in row 0; menu 1 with F1 "Ident" (writes "Ident pressed" in row 2)
// and F10 "End" switched off; cyclic screen 7 whose line counts passes in g1, writes "cycle" in
// row 1 and runs job STATUS of D_MOTOR.
inline bool writeStandard(const QString &path)
{
    Script s;
    IpoAssembler f1 = s.code();
    s.call(f1, "text", {"i2", "i0", "tIdent pressed"}).ret();
    IpoAssembler menu = s.code();
    s.call(menu, "setitem", {"i10", "tEnd", "b0"}).ret();
    s.writer.menu(Script::block(1, "MENU_1", menu.code()), {Script::block(1, "F1", f1.code(), 1, "Ident")});
    IpoAssembler line = s.code();
    line.load(IpoFixture::Scope::Global, 1)
        .pushInt(1)
        .op(IpoFixture::Operator::Add)
        .store(IpoFixture::Scope::Global, 1)
        .pop();
    s.call(line, "text", {"i1", "i0", "tcycle"});
    s.call(line, "INPAapiJob", {"tD_MOTOR", "tSTATUS", "t", "t"}).ret();
    IpoAssembler screenMain = s.code();
    s.call(screenMain, "text", {"i0", "i0", "tHello"}).ret();
    s.writer.screen(Script::block(7, "SCREEN_7", screenMain.code()), std::nullopt,
                    {IpoFixture::Line{Script::block(0, "L0", line.code()), {}}});
    IpoAssembler main = s.code();
    s.call(main, "settitle", {"tFixture"});
    s.call(main, "setmenu", {"i1"});
    s.call(main, "setscreen", {"s7", "b1"}).ret();
    s.writer.function(0, "main", main.code());
    return s.save(path);
}

// main made of the given calls ("name arg arg ...", arguments as in Script::call), then an
// endless loop when asked.
inline bool writeCalls(const QString &path, const QStringList &calls, bool loop = false)
{
    Script s;
    IpoAssembler main = s.code();
    for (const QString &c : calls) {
        const QByteArrayList words = c.toUtf8().split(' ');
        s.call(main, words.first(), words.mid(1));
    }
    if (loop)
        s.loopForever(main);
    main.ret();
    s.writer.function(0, "main", main.code());
    return s.save(path);
}

// What one InpaRunnerThread reported, in order.
struct Harness : QObject
{
    std::unique_ptr<InpaRunnerThread> runner = std::make_unique<InpaRunnerThread>();
    QStringList statuses;
    QStringList frames;
    int exits = 0;

    Harness()
    {
        QObject::connect(runner.get(), &InpaRunnerThread::statusMessage, this,
                         [this](const QString &s) { statuses << s; });
        QObject::connect(runner.get(), &InpaRunnerThread::frameReady, this,
                         [this](const QString &f) { frames << f; });
        QObject::connect(runner.get(), &InpaRunnerThread::scriptExited, this, [this] { ++exits; });
    }
    QString lastFrame() const { return frames.isEmpty() ? QString() : frames.last(); }
    bool anyFrameContains(const QString &text) const
    {
        for (const QString &f : frames)
            if (f.contains(text))
                return true;
        return false;
    }
};

} // namespace RunnerFixture
