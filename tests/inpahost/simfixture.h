#pragma once
// A script of EDIABAS calls run on a VM with the simulator's overrides and a recording job
// observer. Calls are written "Name arg arg ..." with the argument tokens of internalscript.h.
// Globals: g0-g3 string, g4-g6 int, g7-g9 bool, g10-g11 real.
#include "inpahost/ediabassimulator.h"
#include "inpahost/simulatoroverrides.h"
#include "inpaengine/jobresultcollector.h"
#include "internalscript.h"
#include "vmfixture.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

class RecordingObserver : public Inpa::IJobObserver
{
public:
    void onJob(const Inpa::EcuJobRecord &job) override { jobs.append(job); }
    // "ECU JOB status [name:type:text:format ...]" per published job.
    QStringList shown() const
    {
        QStringList out;
        for (const Inpa::EcuJobRecord &j : jobs) {
            QStringList results;
            for (const Inpa::ResultRecord &r : j.results)
                results << QString::fromUtf8(r.name + ':' + QByteArray::number(r.type) + ':' + r.text + ':' +
                                             r.formatText);
            out << QStringLiteral("%1 %2 %3 [%4]")
                       .arg(QString::fromUtf8(j.ecu), QString::fromUtf8(j.job))
                       .arg(j.status)
                       .arg(results.join(QLatin1Char(' ')));
        }
        return out;
    }
    QList<Inpa::EcuJobRecord> jobs;
};

// Writes a definition to a temporary file; false when the simulator refused it.
inline bool loadDefinition(Inpa::EdiabasSimulator &sim, const QByteArray &json)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sim.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(json);
    file.close();
    return sim.loadDefinition(path);
}

struct SimFixture
{
    VmFixture f;
    Inpa::EdiabasSimulator sim;
    Inpa::JobResultCollector collector;
    RecordingObserver observer;

    SimFixture()
    {
        namespace Type = IpoFixture::Type;
        f.globalTypes = {Type::String, Type::String, Type::String, Type::String, Type::Int,  Type::Int,
                         Type::Int,    Type::Bool,   Type::Bool,   Type::Bool,   Type::Real, Type::Real};
    }

    static IpoFixture::IpoAssembler &calls(IpoFixture::IpoAssembler &a, IpoFixture::ConstantPool &pool,
                                           const QStringList &lines)
    {
        for (const QString &line : lines) {
            const QByteArrayList words = line.toUtf8().split(' ');
            InternalScript::call(a, pool, words.first(), words.mid(1));
        }
        return a;
    }

    // Function id n holds the n-th script; every one is loaded, the overrides installed.
    Inpa::VM &load(const QList<QStringList> &scripts)
    {
        for (int i = 0; i < scripts.size(); ++i) {
            IpoFixture::IpoAssembler a = f.code();
            calls(a, f.pool, scripts.at(i)).ret();
            f.function(qint16(i), "f" + QByteArray::number(i), a);
        }
        Inpa::VM &vm = f.load();
        Inpa::installSimulatorOverrides(&vm, &sim);
        collector.observer = &observer;
        vm.jobCollector = &collector;
        return vm;
    }
};
