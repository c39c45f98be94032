#pragma once
#include "jobs/cjob.h"

#include <QByteArray>

// The JSON lines a plot window streams to a remote viewer: a meta line describing the job's
// results and a values line per finished run.
namespace PlotStreamLines {

// From a job whose results carry their (translated) display names.
QByteArray metaLine(const CJob &job);
QByteArray valuesLine(const CJob &job, qint64 timestampMs);
// The number streamed for a result: the typed value of numeric formats, the real slot otherwise.
double streamedValue(const CJobResult &result);

} // namespace PlotStreamLines
