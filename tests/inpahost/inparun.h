#pragma once
// Runs INPA scripts with the Real host functions on a worker thread of the test (the EDIABAS
// session claim refuses the GUI thread), each script on its own VM with its own collector, as
// the INPA worker does; the finished jobs are collected.
#include "inpahost/realhostfunctions.h"
#include "inpaengine/jobresultcollector.h"
#include "internalscript.h"
#include "vmfixture.h"

#include <QList>
#include <QThread>

#include <functional>
#include <memory>

struct InpaRun
{
    using Build = std::function<void(IpoFixture::IpoAssembler &, IpoFixture::ConstantPool &)>;

    QList<Inpa::EcuJobRecord> jobs;
    // Jobs published while the script ran, before the teardown flush.
    qsizetype publishedByScript = 0;
    QList<Inpa::Value> globals; // of the last script
    QStringList errors;
};

namespace InpaRunDetail {
class Recorder : public Inpa::IJobObserver
{
public:
    explicit Recorder(QList<Inpa::EcuJobRecord> &jobs) : m_jobs(jobs) {}
    void onJob(const Inpa::EcuJobRecord &job) override { m_jobs.append(job); }

private:
    QList<Inpa::EcuJobRecord> &m_jobs;
};
} // namespace InpaRunDetail

// Runs the scripts one after another on the calling thread.
inline InpaRun runScriptsHere(const QList<InpaRun::Build> &scripts, const QList<quint8> &globalTypes)
{
    InpaRun out;
    InpaRunDetail::Recorder recorder(out.jobs);
    for (const InpaRun::Build &build : scripts) {
        VmFixture f;
        f.globalTypes = globalTypes;
        IpoFixture::IpoAssembler a = f.code();
        build(a, f.pool);
        a.ret();
        f.function(0, "main", a);
        Inpa::VM &vm = f.load();
        InpaReal::registerRealHostFunctions(vm);
        Inpa::JobResultCollector collector;
        collector.observer = &recorder;
        vm.jobCollector = &collector;
        f.run();
        out.publishedByScript = out.jobs.size();
        collector.flush(); // teardown
        vm.jobCollector = nullptr;
        out.errors += f.errors;
        out.globals.clear();
        for (int i = 0; i < globalTypes.size(); ++i)
            out.globals.append(f.global(i));
    }
    return out;
}

// The same on a worker thread started for the purpose.
inline InpaRun runScripts(const QList<InpaRun::Build> &scripts,
                          const QList<quint8> &globalTypes = QList<quint8>(8, IpoFixture::Type::Int))
{
    InpaRun out;
    std::unique_ptr<QThread> t(QThread::create([&] { out = runScriptsHere(scripts, globalTypes); }));
    t->start();
    t->wait();
    return out;
}

// A call of a system function with argument tokens (see internalscript.h).
inline InpaRun::Build calls(const QList<QPair<QByteArray, QByteArrayList>> &list)
{
    return [list](IpoFixture::IpoAssembler &a, IpoFixture::ConstantPool &pool) {
        for (const auto &c : list)
            InternalScript::call(a, pool, c.first, c.second);
    };
}
