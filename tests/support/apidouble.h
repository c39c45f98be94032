#pragma once
// Drives the EDIABAS API test double library (tests/support/apidouble): a real shared library
// exporting the 21 __api* functions. A test points the API layer at ApiDouble::path() and
// scripts what the library answers. A program without this control interface (korvu-js) names a
// JSON file in setScript's format in KORVU_APIDOUBLE_SCRIPT; the double reads it when loaded.
// An INPA simulator definition drives the double too (setSimulator, or the file named by
// KORVU_APIDOUBLE_SIMULATOR): its jobs answer as the simulator does; any other job ends in
// APIERROR (3) with the simulator's error code and text. Types give the formats int 2, real 8,
// text 6, binary 7 (hexadecimal of the stored text), bool 1; system results are not answered.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct ApiDoubleResult
{
    QByteArray name;
    int format = 6;
    // The value as text: decimal for the number formats, hexadecimal digits for binary (7).
    QByteArray value;
};

struct ApiDoubleJob
{
    QByteArray ecu;           // empty: any ECU
    QByteArray job;           // empty: any job
    QByteArray argument;      // empty: any argument
    int busyPolls = 0;        // apiState answers busy this many times after apiJob
    int busyMs = 0;           // ... or for this long
    bool busyForever = false; // ... or until apiBreak
    int state = 1;            // state once no longer busy
    int errorCode = 0;
    QByteArray errorText;
    int breakErrorCode = 0; // error after apiBreak
    QByteArray breakErrorText;
    bool breakIgnored = false;          // stays busy through apiBreak (with busyForever: stuck)
    bool blockUntilBreak = false;       // apiJob itself does not return until apiBreak (a wedged call)
    QList<QList<ApiDoubleResult>> sets; // sets[0] is result set 1
    // A memory image behind the job (a block read): the argument's field addressField (hex, "0x"
    // allowed) and field lengthField (decimal), counted from 0 and separated by ";", select the
    // bytes that set 1 carries as the binary result memoryResult. Off while addressField < 0.
    QByteArray memoryImage;
    int addressField = -1;
    int lengthField = -1;
    QByteArray memoryResult = "DATEN";

    // Appends a result to set 1.
    ApiDoubleJob &result(const QByteArray &name, int format, const QByteArray &value);
};

struct ApiDoubleScript
{
    bool initOk = true;
    int initErrorCode = 0;
    QByteArray initErrorText;
    // The first matching entry answers a job; unmatched jobs finish at once with no results.
    QList<ApiDoubleJob> jobs;
};

namespace ApiDouble {

// Absolute path of the built double library.
QString path();
// The script as the JSON text the double reads (for KORVU_APIDOUBLE_SCRIPT).
QByteArray scriptJson(const ApiDoubleScript &script);
// Replaces the script and clears the trace (an open session stays open).
void setScript(const ApiDoubleScript &script);
// Replaces the script with one job whose apiJob does not return until apiBreak, which then ends
// it with breakErrorCode (0: as a success).
void setHeldJob(const QByteArray &ecu, const QByteArray &job, int breakErrorCode = 0);
// The running job (busyForever, busyMs or busyPolls) is no longer busy: tests hold a job
// with busyForever and end it here instead of timing it.
void finishJob();
// Replaces the script with the jobs of the simulator definition in the file; false when the file
// does not load (the script stays).
bool setSimulator(const QString &definitionPath);
// The session calls since the last setScript, one entry per call: "apiInit", "apiEnd",
// "apiJob ECU JOB ARG", "apiBreak", "apiSetConfig NAME=VALUE"; anomalies as "BADHANDLE apiX",
// "INIT WHILE OPEN", "END WHILE BUSY".
QStringList trace();
// Only the trace entries that begin with prefix.
QStringList trace(const QString &prefix);
bool sessionOpen();
// The trace with the calling thread's tag (as in calls()) before each entry: "T3 apiJob D_MOTOR ...".
QStringList threadTrace();
// Every API call since the last setScript (result reads and apiState included), one entry per
// call as "T<thread tag> <function>", e.g. "T3 apiResultName".
QStringList calls();
// The tag of the calling thread in calls().
int threadTag();

} // namespace ApiDouble
