#pragma once
// One script for a VM test: written with the fixture writer, loaded by the real loader, run on
// a VM over a plain screen model. Errors and script exits are collected.
#include "inpaengine/iporeader.h"
#include "inpaengine/uiprovider.h"
#include "inpaengine/vm.h"
#include "ipoassembler.h"
#include "ipofixturewriter.h"

#include <QObject>
#include <QStringList>

#include <memory>

struct VmFixture
{
    IpoFixture::ConstantPool pool;
    IpoFixture::IpoFixtureWriter writer;
    QList<quint8> globalTypes = QList<quint8>(8, IpoFixture::Type::Int);
    IpoProgram program;
    Inpa::UIProvider ui;
    std::unique_ptr<Inpa::VM> vm;
    QStringList errors;
    int exits = 0;

    IpoFixture::IpoAssembler code() { return IpoFixture::IpoAssembler(&pool); }

    VmFixture &function(qint16 id, const QByteArray &name, const IpoFixture::IpoAssembler &a)
    {
        writer.function(id, name, a.code());
        return *this;
    }
    VmFixture &menu(qint16 id, const IpoFixture::IpoAssembler &a)
    {
        IpoFixture::Header h;
        h.name = "MENU_" + QByteArray::number(id);
        h.id = id;
        writer.menu(IpoFixture::Block{h, a.code()});
        return *this;
    }
    VmFixture &screen(qint16 id)
    {
        IpoFixture::Header h;
        h.name = "SCREEN_" + QByteArray::number(id);
        h.id = id;
        writer.screen(IpoFixture::Block{h, {}});
        return *this;
    }

    // Loads what was written; budget 0 runs without a step budget.
    Inpa::VM &load(quint64 budget = 10000000)
    {
        writer.globals(globalTypes);
        writer.constants(pool.constants());
        program = Inpa::parseIpo(writer.bytes());
        vm = std::make_unique<Inpa::VM>(&program, &ui);
        QObject::connect(vm.get(), &Inpa::VM::error, [this](const QString &m) { errors.append(m); });
        QObject::connect(vm.get(), &Inpa::VM::scriptExit, [this] { ++exits; });
        vm->setStepBudget(budget);
        return *vm;
    }

    void run(quint16 id = 0) { vm->execute(&program.functions[id], vm->context); }

    const Inpa::Value &global(int i) const { return vm->context.globals[size_t(i)]; }
    QString globalText(int i) const { return QString::fromUtf8(global(i).toString()); }
    // Frames, markers and stack size: "frames/markers/stack".
    QString depths() const
    {
        return QStringLiteral("%1/%2/%3")
            .arg(vm->callFrames.size())
            .arg(vm->context.markers.size())
            .arg(vm->context.stack.size());
    }
};
