// Internal functions that stand in for services the engine does not carry out: EDIABAS when no
// host override is registered, printing, PEM, DTM, SPS, FAB and ELDI, the API-string queries and
// hexconvert. Each takes its arguments, logs what was called and writes a neutral result, so a
// script runs on. The log texts are what users read in the engine's log: keep them exact.
#include "base/klog.h"
#include "inpaengine/internalcall.h"
#include "inpaengine/systemfunctions.h"

#include <QByteArray>
#include <QString>

#define INPA_LOG "inpaengine"

namespace Inpa {

namespace {

// A script text as log lines carry it.
QByteArray shown(const QByteArray &text)
{
    // Script texts are read as UTF-8, passed through toLogText and kept as Latin-1 for the log
    // lines.
    return toLogText(QString::fromUtf8(text)).toLatin1();
}

void logLine(const InternalCall &c, const QByteArray &line)
{
    if (c.trace)
        KLOG_DEBUG(INPA_LOG, "%s", line.constData());
}

QByteArray number(qint32 n)
{
    return QByteArray::number(n);
}

// One shared false result for the functions that report failure as a boolean.
const Value kFalse = Value::fromBool(false);

Value integer(qint32 i)
{
    return Value::fromInt(i);
}

Value text(const QByteArray &s = QByteArray())
{
    return Value::fromText(s);
}

// --- API strings, printing, hexconvert ---

void apiStringQuery(InternalCall &c) // getapistring, togglelist: flag, flag, string ref
{
    // The string reference is the last argument, so it comes off first; the two flags are taken
    // only to clear them from the stack, and the reference gets empty text.
    const auto result = c.reference();
    c.boolean();
    c.boolean();
    c.write(result, text());
}

void printScreen(InternalCall &c) // one text, when the call pushed it
{
    // take yields nothing when the call pushed no text, so a bare call is accepted too.
    c.text();
    logLine(c, "[PRINT] printscreen - not implemented");
}

// ErrorCode, FileName, PrinterName, PrinterPort, ErrorMsgFlag: all five are taken, so nothing
// stays above the marker; ErrorCode keeps its value.
void printFile(InternalCall &c)
{
    for (int i = 0; i < 5; ++i)
        c.take();
    logLine(c, "[PRINT] printfile - not implemented");
}

void hexConvert(InternalCall &c) // HexString, high, mid, low, seg
{
    // The four references come off last first (seg, low, mid, high), then the HexString below them
    // is taken and ignored; every reference is set to 0.
    const auto seg = c.reference();
    const auto low = c.reference();
    const auto mid = c.reference();
    const auto high = c.reference();
    c.text();
    for (const auto *ref : {&high, &mid, &low, &seg})
        c.write(*ref, integer(0));
}

// --- PEM ---

QByteArray pemLine(const InternalCall &c)
{
    // systemFunctionName may give null, and then the line carries no name: "[PEM]  - stub".
    const char *name = systemFunctionName(c.id);
    return QByteArray("[PEM] ") + (name ? name : "") + " - stub";
}

void pemStub(InternalCall &c) // 45 to 54: nothing; 43 takes three texts, 44 one
{
    // 43 pops three texts and 44 one; 45 to 54 leave the stack as it is.
    const int texts = c.id == 43 ? 3 : c.id == 44 ? 1 : 0;
    for (int i = 0; i < texts; ++i)
        c.text();
    logLine(c, pemLine(c));
}

void pemResult(InternalCall &c) // 55: a text, then Result; 56 to 61: Result
{
    // Result is the last argument and comes off first; for 55 the text below it is taken too.
    // Result is set to false.
    const auto result = c.reference();
    if (c.id == 55)
        c.text();
    c.write(result, kFalse);
    logLine(c, pemLine(c));
}

// --- EDIABAS without a host ---

const char kNoConnection[] = "no EDIABAS connection";

void apiInitEnd(InternalCall &c) // 96, 97, 110
{
    // 110 is the INP1 end and 96 the init; any other id here, which registration makes 97, is the
    // EDIABAS end. These only log: no argument is taken and nothing is written.
    const char *name = c.id == 110  ? "[INP1][STUB] INP1apiEnd()"
                       : c.id == 96 ? "[EDIABAS][STUB] INPAapiInit()"
                                    : "[EDIABAS][STUB] INPAapiEnd()";
    logLine(c, QByteArray(name) + " - " + kNoConnection);
}

void apiJob(InternalCall &c) // 98, 111: ecu, Job, Arg1, Arg2
{
    // The four texts come off from Arg2 back to ecu and are only logged; no result is written.
    const QByteArray arg2 = c.text();
    const QByteArray arg1 = c.text();
    const QByteArray job = c.text();
    const QByteArray ecu = c.text();
    const QByteArray prefix =
        c.id == 111 ? "[INP1][STUB] INP1apiJob(ecu=" : "[EDIABAS][STUB] INPAapiJob(ecu=";
    logLine(c, prefix + shown(ecu) + ", job=" + shown(job) + ", arg1=" + shown(arg1) +
                   ", arg2=" + shown(arg2) + ") - " + kNoConnection);
}

// "(result='R', set=S" of the result readers.
QByteArray resultAndSet(const QByteArray &result, qint32 set)
{
    // The parenthesis is left open for the caller to close: result "STAT" and set 1 give
    // "(result='STAT', set=1".
    return "(result='" + shown(result) + "', set=" + number(set);
}

void apiResultText(InternalCall &c) // 99: ResultText, ApiResult, ApiSet, Format
{
    // Format, set and result come off before the ResultText reference, which lies lowest and
    // receives empty text.
    const QByteArray format = c.text();
    const qint32 set = c.integer();
    const QByteArray result = c.text();
    const auto value = c.reference();
    logLine(c, "[EDIABAS][STUB] INPAapiResultText" + resultAndSet(result, set) + ", format='" +
                   shown(format) + "') -> '' (no EDIABAS connection)");
    c.write(value, text());
}

// 100 INPAapiResultInt, 102 INPAapiResultDigital, 103 INPAapiResultAnalog: value, ApiResult, ApiSet
void apiResultValue(InternalCall &c)
{
    const qint32 set = c.integer();
    const QByteArray result = c.text();
    const auto value = c.reference();
    // Any id other than 100 and 102 takes the analog branch in these three choices; registration
    // sends only 100, 102 and 103 here.
    const char *name = c.id == 100   ? "INPAapiResultInt"
                       : c.id == 102 ? "INPAapiResultDigital"
                                     : "INPAapiResultAnalog";
    const char *shownValue = c.id == 100 ? "0" : c.id == 102 ? "false" : "0.0";
    logLine(c, QByteArray("[EDIABAS][STUB] ") + name + resultAndSet(result, set) + ") -> " + shownValue +
                   " (no EDIABAS connection)");
    // The written value's kind follows the id: integer 0, false or real 0.0.
    c.write(value, c.id == 100 ? integer(0) : c.id == 102 ? kFalse : Value::fromReal(0.0));
}

void apiResultSets(InternalCall &c) // 101: sets
{
    const auto sets = c.reference();
    logLine(c, "[EDIABAS][STUB] INPAapiResultSets() -> 0 (no EDIABAS connection)");
    c.write(sets, integer(0));
}

void apiResultBinary(InternalCall &c) // 104: ApiResult, ApiSet
{
    // No reference is taken, so nothing is written back.
    const qint32 set = c.integer();
    const QByteArray result = c.text();
    logLine(c, "[EDIABAS][STUB] INPAapiResultBinary" + resultAndSet(result, set) + ") - " + kNoConnection);
}

void apiCheckJobStatus(InternalCall &c) // 105: RefStr
{
    // RefStr is only logged as the expected status; no job status is checked.
    const QByteArray expected = c.text();
    logLine(c,
            "[EDIABAS][STUB] INPAapiCheckJobStatus(expected='" + shown(expected) + "') - " + kNoConnection);
}

void apiFsLesen(InternalCall &c) // 106, 107: ecu, FileName
{
    // FileName comes off before ecu; 106 logs as INPAapiFsLesen2, any other id as INPAapiFsLesen.
    const QByteArray file = c.text();
    const QByteArray ecu = c.text();
    const char *name = c.id == 106 ? "INPAapiFsLesen2" : "INPAapiFsLesen";
    logLine(c, QByteArray("[EDIABAS][STUB] ") + name + "(ecu=" + shown(ecu) + ", file=" + shown(file) +
                   ") - " + kNoConnection);
}

void apiFsMode(InternalCall &c) // 108: FsMode, FsFileMode, PreInfoFile, PostInfoFile, ApiFsJobName
{
    // The arguments come off from ApiFsJobName back to FsMode; PostInfoFile and PreInfoFile are
    // taken and dropped, the rest are logged.
    const QByteArray job = c.text();
    c.text();
    c.text();
    const QByteArray fileMode = c.text();
    const qint32 mode = c.integer();
    logLine(c, "[EDIABAS][STUB] INPAapiFsMode(mode=" + number(mode) + ", fileMode=" + shown(fileMode) +
                   ", job=" + shown(job) + ") - " + kNoConnection);
}

void inp1Init(InternalCall &c) // 109: rc
{
    // rc is the only argument and is set to false.
    const auto rc = c.reference();
    logLine(c, "[INP1][STUB] INP1apiInit() -> false (no EDIABAS connection)");
    c.write(rc, kFalse);
}

void inp1State(InternalCall &c) // 112: ApiState
{
    const auto state = c.reference();
    logLine(c, "[INP1][STUB] INP1apiState() -> 2 (error, no EDIABAS connection)");
    c.write(state, integer(2));
}

void inp1ResultText(InternalCall &c) // 113: rc, ResultText, ApiResult, ApiSet, Format
{
    // rc is the first argument and comes off last; both it and ResultText are written, the text
    // empty and rc false.
    const QByteArray format = c.text();
    const qint32 set = c.integer();
    const QByteArray result = c.text();
    const auto value = c.reference();
    const auto rc = c.reference();
    logLine(c, "[INP1][STUB] INP1apiResultText" + resultAndSet(result, set) + ", format='" + shown(format) +
                   "') -> false, '' (no EDIABAS connection)");
    c.write(value, text());
    c.write(rc, kFalse);
}

// 114 INP1apiResultInt, 116 INP1apiResultReal: rc, value, ApiResult, ApiSet
void inp1ResultValue(InternalCall &c)
{
    const qint32 set = c.integer();
    const QByteArray result = c.text();
    const auto value = c.reference();
    const auto rc = c.reference();
    // Only 114 counts as the integer variant; 116 takes the real branch.
    const bool isInt = c.id == 114;
    logLine(c, QByteArray("[INP1][STUB] ") + (isInt ? "INP1apiResultInt" : "INP1apiResultReal") +
                   resultAndSet(result, set) + (isInt ? ") -> false, 0" : ") -> false, 0.0") +
                   " (no EDIABAS connection)");
    c.write(value, isInt ? integer(0) : Value::fromReal(0.0));
    c.write(rc, kFalse);
}

void inp1ResultSets(InternalCall &c) // 115: rc, sets
{
    const auto sets = c.reference();
    const auto rc = c.reference();
    logLine(c, "[INP1][STUB] INP1apiResultSets() -> false, 0 (no EDIABAS connection)");
    c.write(sets, integer(0));
    c.write(rc, kFalse);
}

void inp1ResultBinary(InternalCall &c) // 117: rc, ApiResult, ApiSet
{
    // Only rc is written; the result name and set are just logged.
    const qint32 set = c.integer();
    const QByteArray result = c.text();
    const auto rc = c.reference();
    logLine(c, "[INP1][STUB] INP1apiResultBinary" + resultAndSet(result, set) +
                   ") -> false (no EDIABAS connection)");
    c.write(rc, kFalse);
}

void inp1ErrorCode(InternalCall &c) // 118: ErrorCode
{
    const auto code = c.reference();
    logLine(c, "[INP1][STUB] INP1apiErrorCode() -> -1 (no EDIABAS connection)");
    // -1 is the error code reported while there is no EDIABAS connection.
    c.write(code, integer(-1));
}

void inp1ErrorText(InternalCall &c) // 119: ErrorText
{
    const auto errorText = c.reference();
    logLine(c, "[INP1][STUB] INP1apiErrorText() -> 'No EDIABAS connection'");
    c.write(errorText, text("No EDIABAS connection"));
}

void binaryDataString(InternalCall &c) // 120: DataString, DataStringLen
{
    // DataStringLen comes off before DataString; the length is set to 0 and the data to empty
    // text.
    const auto length = c.reference();
    const auto data = c.reference();
    logLine(c, "[INP1][STUB] GetBinaryDataString() -> '', 0 (no EDIABAS connection)");
    c.write(length, integer(0));
    c.write(data, text());
}

// --- DTM ---

// 125 to 129 and 136, 139: a result, then one text.
void dtmQuery(InternalCall &c)
{
    // The text lies on top and the result reference below it.
    const QByteArray argument = shown(c.text());
    const auto result = c.reference();
    QByteArray line;
    switch (c.id) {
    case 125:
        line = "[DTM][STUB] DTMFindLogUnit(logUnit=" + argument + ") -> false";
        break;
    case 126:
        line = "[DTM][STUB] DTMGetSGVar(sgArt=" + argument + ") -> ''";
        break;
    case 127:
        line = "[DTM][STUB] DTMGetSGArt(sgVar=" + argument + ") -> ''";
        break;
    case 128:
        line = "[DTM][STUB] DTMGetVarWert(var=" + argument + ") -> ''";
        break;
    case 129:
        line = "[DTM][STUB] DTMSetupGetVarWert(var=" + argument + ") -> ''";
        break;
    case 136:
        line = "[DTM][STUB] DTMVariableLoeschen(var=" + argument + ") -> false";
        break;
    // Only 139 reaches default, since registration sends no other id here.
    default: // 139
        line = "[DTM][STUB] DTMSetupVariableLoeschen(var=" + argument + ") -> false";
        break;
    }
    logLine(c, line);
    // The lookups by name (126 to 129) return empty text; the find and delete calls return false.
    const bool boolean = c.id == 125 || c.id == 136 || c.id == 139;
    c.write(result, boolean ? kFalse : text());
}

void dtmNotImplemented(InternalCall &c) // 130, 134, 137: nothing
{
    // Takes no arguments; a null name leaves the function's name out of the line.
    const char *name = systemFunctionName(c.id);
    logLine(c, QByteArray("[DTM][STUB] ") + (name ? name : "") + " - not implemented");
}

void dtmNextAssoc(InternalCall &c) // 131: rc, VarName, VarWert
{
    // VarWert and VarName are taken and dropped before rc, which is set to false.
    c.take();
    c.take();
    const auto rc = c.reference();
    logLine(c, "[DTM][STUB] DTMSetupGetNextAssoc -> false (not implemented)");
    c.write(rc, kFalse);
}

void dtmLogUnit(InternalCall &c) // 132: LogUnit
{
    const QByteArray unit = c.text();
    logLine(c, "[DTM][STUB] DTMLogUnitEintragen(logUnit=" + shown(unit) + ") - not implemented");
}

void dtmPair(InternalCall &c) // 133 SGArt, SGVar; 135 and 138 VarName, VarWert
{
    // The second argument comes off first, so both are read in reverse before the line is built in
    // script order.
    const QByteArray second = shown(c.text());
    const QByteArray first = shown(c.text());
    QByteArray line;
    if (c.id == 133)
        line = "[DTM][STUB] DTMSGEintragen(sgArt=" + first + ", sgVar=" + second;
    else
        line = QByteArray("[DTM][STUB] ") +
               (c.id == 135 ? "DTMVariableEintragen" : "DTMSetupVariableEintragen") + "(var=" + first +
               ", wert=" + second;
    logLine(c, line + ") - not implemented");
}

// --- SPS, FAB, ELDI ---

void spsStub(InternalCall &c) // 146 to 150 take nothing, whatever the call pushed
{
    // The line names the function by id, empty when systemFunctionName returns null.
    const char *name = systemFunctionName(c.id);
    logLine(c, QByteArray("[SPS][STUB] ") + (name ? name : "") + " - not implemented");
}

void fabJob(InternalCall &c) // 151: rc, sgvar, edifehler, jobstatus, fehler, saetze
{
    // Five references and one text come off from saetze back to rc, with sgvar the only value
    // argument; rc and edifehler get -1, jobstatus "ERROR", fehler and saetze 0.
    const auto saetze = c.reference();
    const auto fehler = c.reference();
    const auto jobStatus = c.reference();
    const auto ediFehler = c.reference();
    const QByteArray sgvar = c.text();
    const auto rc = c.reference();
    logLine(c, "[FAB][STUB] ApiJobFsLesenFAB(sgvar=" + shown(sgvar) + ") -> error (not implemented)");
    c.write(rc, integer(-1));
    c.write(ediFehler, integer(-1));
    c.write(jobStatus, text("ERROR"));
    c.write(fehler, integer(0));
    c.write(saetze, integer(0));
}

void fabResult(InternalCall &c) // 152: rc, ausgeblendet, satz
{
    // satz is the last argument and is taken first; ausgeblendet and rc follow and are set to 0
    // and -1.
    const qint32 satz = c.integer();
    const auto hidden = c.reference();
    const auto rc = c.reference();
    logLine(c, "[FAB][STUB] ApiResultFsLesenFAB(satz=" + number(satz) + ") -> error (not implemented)");
    c.write(rc, integer(-1));
    c.write(hidden, integer(0));
}

void eldiStartDialog(InternalCall &c) // 153: CommandParameter, ResultCode
{
    // ResultCode is the script's second argument and so comes off before the command text; it is
    // set to -1.
    const auto resultCode = c.reference();
    const QByteArray command = c.text();
    logLine(c, "[ELDI][STUB] ELDIOpenStartDialog(cmd=" + shown(command) + ") -> error (not implemented)");
    c.write(resultCode, integer(-1));
}

} // namespace

void addSubstituteFunctions(InternalTable &t)
{
    // Several ids share a function that branches on c.id, so an id registered here must also be
    // handled in that function's choices: 110 uses apiInitEnd with 96 and 97, and 111 uses apiJob
    // with 98.
    t[21] = apiStringQuery;
    t[22] = apiStringQuery;
    t[23] = printScreen;
    t[24] = printFile;
    t[34] = hexConvert;
    // 43 to 54 all go to pemStub, which tells 43 and 44 apart by id.
    for (int id = 43; id <= 54; ++id)
        t[id] = pemStub;
    for (int id = 55; id <= 61; ++id)
        t[id] = pemResult;
    t[96] = apiInitEnd;
    t[97] = apiInitEnd;
    t[98] = apiJob;
    t[99] = apiResultText;
    t[100] = apiResultValue;
    t[101] = apiResultSets;
    t[102] = apiResultValue;
    t[103] = apiResultValue;
    t[104] = apiResultBinary;
    t[105] = apiCheckJobStatus;
    t[106] = apiFsLesen;
    t[107] = apiFsLesen;
    t[108] = apiFsMode;
    t[109] = inp1Init;
    t[110] = apiInitEnd;
    t[111] = apiJob;
    t[112] = inp1State;
    t[113] = inp1ResultText;
    t[114] = inp1ResultValue;
    t[115] = inp1ResultSets;
    t[116] = inp1ResultValue;
    t[117] = inp1ResultBinary;
    t[118] = inp1ErrorCode;
    t[119] = inp1ErrorText;
    t[120] = binaryDataString;
    for (int id : {125, 126, 127, 128, 129, 136, 139})
        t[id] = dtmQuery;
    for (int id : {130, 134, 137})
        t[id] = dtmNotImplemented;
    t[131] = dtmNextAssoc;
    t[132] = dtmLogUnit;
    for (int id : {133, 135, 138})
        t[id] = dtmPair;
    for (int id = 146; id <= 150; ++id)
        t[id] = spsStub;
    t[151] = fabJob;
    t[152] = fabResult;
    t[153] = eldiStartDialog;
}

} // namespace Inpa
