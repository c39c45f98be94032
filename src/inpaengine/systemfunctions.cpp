/*
 * Keeps the fixed table of system function ids and names, a 256-slot lookup built from it during
 * static initialization, and the log form of script strings. systemFunctionTable hands out the
 * table as it stands, in ascending id order, while systemFunctionName reads the lookup, so a name
 * query is a single array index whatever the id.
 */
#include "inpaengine/systemfunctions.h"

#include <array>
#include <iterator>

namespace Inpa {

namespace {

// Each entry pairs an id with the name returned for it unchanged, spelling and case included; ids
// missing from the list stay without a name.
const SystemFunctionInfo kTable[] = {
    {0, "setmenutitle"},
    {1, "setmenu"},
    {2, "setitem"},
    {3, "settitle"},
    {4, "setscreen"},
    {5, "setstatemachine"},
    {6, "setstate"},
    {7, "callstatemachine"},
    {8, "returnstatemachine"},
    {9, "settimer"},
    {10, "testtimer"},
    {11, "setjobstatus"},
    {12, "exit"},
    {13, "exitwindows"},
    {14, "scriptselect"},
    {15, "scriptchange"},
    {16, "select"},
    {17, "deselect"},
    {18, "control"},
    {19, "start"},
    {20, "stop"},
    {21, "getapistring"},
    {22, "togglelist"},
    {23, "printscreen"},
    {24, "printfile"},
    {26, "setcolor"},
    {27, "delay"},
    {28, "getdate"},
    {29, "gettime"},
    {30, "realtostring"},
    {31, "stringtoreal"},
    {32, "inttostring"},
    {33, "stringtoint"},
    {34, "hexconvert"},
    {35, "strcat"},
    {36, "strlen"},
    {37, "midstr"},
    {38, "realtoint"},
    {39, "inttoreal"},
    {40, "bytetoint"},
    {41, "inttolong"},
    {42, "longtoreal"},
    {43, "PEMInitialisiere"},
    {44, "PEMProtokollKopf"},
    {45, "PEMProtokollZeile"},
    {46, "PEMSGZ_Kopfzeile"},
    {47, "PEMTrennLinie"},
    {48, "PEMEndLinie"},
    {49, "PEMLoescheTabZeilenPuffer"},
    {50, "PEMUebertrageTabZeilenPuffer"},
    {51, "PEMProtokollAusgabe"},
    {52, "PEMDruckeEtikett"},
    {54, "PEMPrintFormular"},
    {55, "PEMPrinter_ff"},
    {56, "PEMFree_mem"},
    {57, "PEMLoad_formular"},
    {58, "PEMDefault_druckfeld"},
    {59, "PEMDefault_besetzen"},
    {60, "PEMForget_formular"},
    {61, "PEMWrite_druckfeld"},
    {62, "getinputstate"},
    {63, "inputtext"},
    {64, "inputnum"},
    {65, "inputhex"},
    {66, "inputdigital"},
    {67, "input2text"},
    {68, "input2hexnum"},
    {69, "input2hex"},
    {70, "inputint"},
    {71, "input2int"},
    {72, "text"},
    {73, "textout"},
    {74, "ftextout"},
    {75, "digitalout"},
    {76, "analogout"},
    {77, "multianalogout"},
    {78, "hexdump"},
    {79, "ftextclear"},
    {80, "clearrect"},
    {81, "blankscreen"},
    {82, "messagebox"},
    {83, "infobox"},
    {84, "userboxopen"},
    {85, "userboxclose"},
    {86, "userboxftextout"},
    {87, "userboxclear"},
    {88, "userboxsetcolor"},
    {89, "winhelp"},
    {90, "winhelpkey"},
    {91, "callwin"},
    {92, "viewopen"},
    {93, "viewclose"},
    {94, "simnum"},
    {95, "simdigital"},
    {96, "INPAapiInit"},
    {97, "INPAapiEnd"},
    {98, "INPAapiJob"},
    {99, "INPAapiResultText"},
    {100, "INPAapiResultInt"},
    {101, "INPAapiResultSets"},
    {102, "INPAapiResultDigital"},
    {103, "INPAapiResultAnalog"},
    {104, "INPAapiResultBinary"},
    {105, "INPAapiCheckJobStatus"},
    {106, "INPAapiFsLesen2"},
    {107, "INPAapiFsLesen"},
    {108, "INPAapiFsMode"},
    {109, "INP1apiInit"},
    {110, "INP1apiEnd"},
    {111, "INP1apiJob"},
    {112, "INP1apiState"},
    {113, "INP1apiResultText"},
    {114, "INP1apiResultInt"},
    {115, "INP1apiResultSets"},
    {116, "INP1apiResultReal"},
    {117, "INP1apiResultBinary"},
    {118, "INP1apiErrorCode"},
    {119, "INP1apiErrorText"},
    {120, "GetBinaryDataString"},
    {121, "fileopen"},
    {122, "fileclose"},
    {123, "filewrite"},
    {124, "fileread"},
    {125, "DTMFindLogUnit"},
    {126, "DTMGetSGVar"},
    {127, "DTMGetSGArt"},
    {128, "DTMGetVarWert"},
    {129, "DTMSetupGetVarWert"},
    {130, "DTMSetupGetStartPosition"},
    {131, "DTMSetupGetNextAssoc"},
    {132, "DTMLogUnitEintragen"},
    {133, "DTMSGEintragen"},
    {134, "DTMLoescheAuftrag"},
    {135, "DTMVariableEintragen"},
    {136, "DTMVariableLoeschen"},
    {137, "DTMLoescheAlleVariablen"},
    {138, "DTMSetupVariableEintragen"},
    {139, "DTMSetupVariableLoeschen"},
    {140, "StrArrayCreate"},
    {141, "StrArrayDestroy"},
    {142, "StrArrayWrite"},
    {143, "StrArrayRead"},
    {144, "StrArrayGetElementCount"},
    {145, "StrArrayDelete"},
    {146, "SPSInit"},
    {147, "SPSEnd"},
    {148, "SPSLeseVonSPS"},
    {149, "SPSSendeAnSPS"},
    {150, "SPSLeseVakWerte"},
    {151, "ApiJobFsLesenFAB"},
    {152, "ApiResultFsLesenFAB"},
    {153, "ELDIOpenStartDialog"},
    {154, "CreateStructure"},
    {155, "SetStructureMode"},
    {156, "StructureByte"},
    {157, "StructureInt"},
    {158, "StructureLong"},
    {159, "StructureString"},
    {161, "setitemrepeat"},
};

// Name by id, built once from the table.
const std::array<const char *, 256> kNames = [] {
    // Value-initialised, so every slot without a table entry stays nullptr.
    std::array<const char *, 256> names{};
    for (const SystemFunctionInfo &f : kTable)
        names[f.id] = f.name;
    return names;
}();

} // namespace

const SystemFunctionInfo *systemFunctionTable(int *count)
{
    // The count comes from the array's own size, so it follows any change to the table.
    if (count)
        *count = int(std::size(kTable));
    return kTable;
}

const char *systemFunctionName(int id)
{
    // The id is cut to its low byte and can never index past the 256 slots, e.g. 257 reads slot 1
    // and -1 reads slot 255, which has no entry and gives nullptr.
    return kNames[quint8(id)];
}

QString toLogText(const QString &text)
{
    QString out;
    // Room for the kept characters plus the "..." marker and a little escape growth.
    out.reserve(qMin(text.size(), kMaxLogTextChars) + 8);
    for (const QChar c : text) {
        // The bound counts output characters, escapes included, and is checked before each
        // character, so text ending exactly at the limit gets no "...".
        if (out.size() >= kMaxLogTextChars) {
            out += QLatin1String("...");
            break;
        }
        const char16_t u = c.unicode();
        // Newlines and carriage returns become two-character escapes so a log entry stays on one
        // line.
        if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u > 0x7E || (u < 0x20 && u != '\t'))
            out += QLatin1Char('?');
        else
            out += c;
    }
    return out;
}

} // namespace Inpa
