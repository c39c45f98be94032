#pragma once
// Compiled INPA scripts for the INPA Engine window and its coordinator, written to a folder:
//  - loop: title "title", menu 1 with F1 "Ident" and F5 "Five" (each retitles the screen "F1" or
//    "F5"), then a cyclic screen that writes "cycle" on row 0 on every pass; runs until stopped.
//  - ends: INPAapiInit, title "done", then exit.
//  - blocked: INPAapiInit and one job of ECU "MSD80", "IDENT" (the API double holds it).
//  - loopjob: INPAapiInit, one job, then the loop's menu and screen.
// And the simulator definition sim.json, which knows "MSD80" "IDENT".
#include "ipoassembler.h"
#include "ipofixturewriter.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace WindowScripts {

inline IpoFixture::Block block(qint16 id, const QByteArray &name, const QList<IpoFixture::Instr> &code,
                               qint16 aux = 0, const QByteArray &label = {})
{
    IpoFixture::Header h;
    h.name = name;
    h.id = id;
    h.aux = aux;
    h.text1 = label;
    return IpoFixture::Block{h, code};
}

inline IpoFixture::IpoAssembler &title(IpoFixture::IpoAssembler &a, const QByteArray &text)
{
    return a.marker().pushText(text).callSystem("settitle");
}

inline IpoFixture::IpoAssembler &job(IpoFixture::IpoAssembler &a)
{
    a.marker().callSystem("INPAapiInit");
    return a.marker().pushText("MSD80").pushText("IDENT").pushText("").pushText("").callSystem("INPAapiJob");
}

inline bool save(IpoFixture::IpoFixtureWriter &w, IpoFixture::ConstantPool &pool, const QString &path)
{
    w.globals({});
    w.constants(pool.constants());
    return w.save(path);
}

inline bool writeLoop(const QString &path, bool withJob)
{
    using namespace IpoFixture;
    ConstantPool pool;
    IpoFixtureWriter w;
    IpoAssembler f1(&pool), f5(&pool), cycle(&pool), main(&pool);
    title(f1, "F1");
    title(f5, "F5");
    cycle.marker().pushInt(0).pushInt(0).pushText("cycle").callSystem("text");
    w.menu(block(1, "MENU_1", {}),
           {block(1, "F1", f1.code(), 1, "Ident"), block(1, "F5", f5.code(), 5, "Five")});
    w.screen(block(7, "SCREEN_7", {}), std::nullopt, {Line{block(0, "L0", cycle.code()), {}}});
    if (withJob)
        job(main);
    title(main, "title");
    main.marker().pushInt(1).callSystem("setmenu");
    main.marker().loadRef(Scope::Screen, 7).pushBool(true).callSystem("setscreen").ret();
    w.function(0, "main", main.code());
    return save(w, pool, path);
}

inline bool writeEnds(const QString &path)
{
    using namespace IpoFixture;
    ConstantPool pool;
    IpoFixtureWriter w;
    IpoAssembler main(&pool);
    main.marker().callSystem("INPAapiInit");
    title(main, "done");
    main.marker().callSystem("exit").ret();
    w.function(0, "main", main.code());
    return save(w, pool, path);
}

inline bool writeBlocked(const QString &path)
{
    using namespace IpoFixture;
    ConstantPool pool;
    IpoFixtureWriter w;
    IpoAssembler main(&pool);
    job(main).ret();
    w.function(0, "main", main.code());
    return save(w, pool, path);
}

inline bool writeDefinition(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(
        R"({"meta": {"sgbd": "MSD80"}, "jobs": {"IDENT": {"results": {"VARIANTE": {"value": "MSD80"}}}}})");
    return file.flush();
}

// Writes every script and the definition into dir.
inline bool writeAll(const QDir &dir)
{
    return writeLoop(dir.filePath(QStringLiteral("loop.ipo")), false) &&
           writeLoop(dir.filePath(QStringLiteral("loopjob.ipo")), true) &&
           writeEnds(dir.filePath(QStringLiteral("ends.ipo"))) &&
           writeBlocked(dir.filePath(QStringLiteral("blocked.ipo"))) &&
           writeDefinition(dir.filePath(QStringLiteral("sim.json")));
}

} // namespace WindowScripts
