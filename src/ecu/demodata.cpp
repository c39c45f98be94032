/*
 * Builds a fixed, made-up catalogue of ECUs with their jobs, results, arguments and argument
 * tables, and writes it into a folder. Each ECU gets one PRG file through PrgWriter, whose info
 * text lists each job's arguments and results in the line format the job reader parses. The folder
 * also gets the ECU list, a serial job file and a readme. catalogue() feeds both ecuNames() and
 * write(), so the list and the files name the same ECUs in the same order.
 */
#include "demodata.h"

#include "base/filewrite.h"
#include "ecu/prgwriter.h"

#include <QDir>

namespace {

// One result or argument: name, type and comment become RESULT/RESULTTYPE/RESULTCOMMENT or
// ARG/ARGTYPE/ARGCOMMENT lines.
struct Result
{
    const char *name;
    const char *type;
    const char *comment;
};

// A job of the catalogue; only its name reaches the PRG job list, and the rest goes into the info
// text.
struct Job
{
    const char *name;
    const char *comment;
    QList<Result> results;
    QList<Result> args;
};

// The argument table of a block-read job: first row the column names.
struct Table
{
    const char *name;
    QList<PrgWriter::Row> rows;
};

struct Ecu
{
    const char *name;
    const char *description;
    QList<Job> jobs;
    // Defaults to empty, so an ECU without block-read tables, such as GS19D, can leave it out of
    // its initializer.
    QList<Table> tables = {};
};

// Shared by the first three ECUs, so each of them answers the identification job the same way.
const Job ident{"IDENT",
                "Identification of the control unit",
                {{"ID_BMW_NR", "string", "part number"}, {"ID_SW_NR", "string", "software number"}}};

// The ECUs and jobs the simulation gives values for (by ECU name and by job name).
QList<Ecu> catalogue()
{
    // Built anew on every call; ecuNames and write each iterate a fresh copy, in the order
    // D73N57C0, MSV70, GS19D, BMS46DS1.
    return {
        {"D73N57C0",
         "Diesel engine N57 (demonstration)",
         {{"STATUS_MESSWERTE",
           "Charge air, speed, lambda and pedal",
           {{"STAT_LADELUFTTEMPERATUR_WERT", "real", "charge air temperature"},
            {"STAT_FAHRZEUGBESCHLEUNIGUNG_WERT", "real", "vehicle acceleration"},
            {"STAT_GESCHWINDIGKEIT_WERT", "real", "vehicle speed"},
            {"STAT_LAMBDA_WERT", "real", "lambda"},
            {"STAT_FAHRERWUNSCH_PEDAL_WERT", "real", "accelerator pedal pressed (0 or 1)"}}},
          {"STATUS_LMM", "Air mass flow", {{"STATUS_LMM_WERT", "real", "air mass flow in kg/h"}}},
          {"MW_SELECT_LESEN_NORM",
           "Engine speed, rail pressure, injection and more",
           {{"STAT_ENG_NAVRG_WERT", "real", "engine speed"},
            {"STAT_RAILCD_PPEAK_WERT", "real", "rail pressure peak"},
            {"STAT_INJCRV_QMI1DES_WERT", "real", "main injection quantity"}}},
          {"STATUS_BLOCK_LESEN",
           "Reads a block of values chosen by its argument",
           {{"STAT_WERT", "real", "value"}},
           {{"ARGUMENT", "string", "block number;JA;ID, then the IDs of SG_FUNKTIONEN to read"}}},
          ident},
         {{"SG_FUNKTIONEN",
           {{"ARG", "ID", "RESULTNAME", "INFO", "EINHEIT"},
            {"IDREH", "0x4807", "STAT_MOTORDREHZAHL_WERT", "Engine speed", "1/min"},
            {"TOEL", "0x4402", "STAT_OELTEMPERATUR_WERT", "Oil temperature", "degC"},
            {"PLADE", "0x4205", "STAT_LADEDRUCK_WERT", "Boost pressure", "hPa"},
            {"TKUEHL", "0x4300", "STAT_KUEHLMITTELTEMPERATUR_WERT", "Coolant temperature", "degC"},
            {"UBATT", "0x5815", "STAT_BATTERIESPANNUNG_WERT", "Battery voltage", "V"}}}}},
        {"MSV70",
         "Petrol engine MSV70 (demonstration)",
         {{"STATUS_MESSWERTE",
           "Longitudinal acceleration and a raw data block",
           {{"STAT_MoFVSS_a_WERT", "real", "longitudinal acceleration"}, {"DATEN", "binary", "raw data"}}},
          {"STATUS_INT", "Integrator value", {{"STATUS_INT_WERT", "real", "integrator"}}},
          {"STATUS_MESSWERTBLOCK_LESEN",
           "Reads the values of MESSWERTETAB chosen by its argument",
           {{"STAT_WERT", "real", "value"}},
           {{"ARGUMENT", "string", "mode (3: by ID);then the IDs of MESSWERTETAB to read"}}},
          ident},
         {{"MESSWERTETAB",
           {{"ARG", "MUL", "ID", "LABEL", "RESULTNAME", "INFO"},
            {"IDREH", "1", "0x4A01", "NMOT", "STAT_MOTORDREHZAHL_WERT", "Engine speed"},
            {"ILMM", "1", "0x4A02", "MLMM", "STAT_LUFTMASSE_WERT", "Air mass"},
            {"ITANS", "1", "0x4A03", "TANS", "STAT_ANSAUGLUFTTEMPERATUR_WERT", "Intake air temperature"},
            {"IZWZ", "1", "0x4A04", "ZWZ", "STAT_ZUENDWINKEL_WERT", "Ignition angle"}}}}},
        {"GS19D",
         "Automatic gearbox GS19D (demonstration)",
         {{"STATUS_GETRIEBE",
           "Speed, acceleration monitor and a data block",
           {{"STAT_GESCHWINDIGKEIT_WERT", "real", "output speed"},
            {"STAT_MoFVSS_vAccMon_WERT", "real", "acceleration monitor"},
            {"ANZAHL", "int", "number of entries"},
            {"DATEN", "binary", "raw data"}}},
          ident}},
        {"BMS46DS1",
         "Sine curves (demonstration)",
         {{"STATUS_SINUS", "Ten sine curves, shifted in phase", {{"STAT_SIN0_WERT", "real", "first curve"}}},
          {"MW_SELECT_LESEN_NORM",
           "Reads the values of BETRIEBSWTAB chosen by their addresses",
           {{"STAT_WERT", "real", "value"}},
           {{"ADRESSEN", "string", "four hex digits of ADR_ALT for each value"}}}},
         {{"BETRIEBSWTAB",
           {{"NAME", "ADR", "ADR_ALT", "LNAME", "DIV"},
            {"SIN_A", "0x0001", "0x1A01", "Sine A", "1"},
            {"SIN_B", "0x0002", "0x1A02", "Sine B", "1"},
            {"SIN_C", "0x0003", "0x1A03", "Sine C", "10"}}}}},
    };
}

// Renders the info text: the ECU line and the ORIGIN line first, then for each job its JOBNAME and
// JOBCOMMENT, its ARG groups and then its RESULT groups. For GS19D the text starts with
// "ECU:Automatic gearbox GS19D (demonstration)".
QByteArray infoText(const Ecu &ecu)
{
    QByteArray text = QByteArray("ECU:") + ecu.description + "\nORIGIN:Korvu demonstration data\n";
    for (const Job &job : ecu.jobs) {
        text += QByteArray("JOBNAME:") + job.name + "\nJOBCOMMENT:" + job.comment + '\n';
        for (const Result &arg : job.args)
            text += QByteArray("ARG:") + arg.name + "\nARGTYPE:" + arg.type + "\nARGCOMMENT:" + arg.comment +
                    '\n';
        for (const Result &result : job.results)
            text += QByteArray("RESULT:") + result.name + "\nRESULTTYPE:" + result.type +
                    "\nRESULTCOMMENT:" + result.comment + '\n';
    }
    // No empty last line: the job reader would report it as a line without a colon.
    text.chop(1);
    return text;
}

// Writes one whole text file after creating its parent folders. On failure error, which may be
// null, gets the native path and FileWrite's reason.
bool writeText(const QString &path, const QByteArray &text, QString *error)
{
    // The mkpath result is not checked here; a folder that cannot be made shows up as the
    // saveWhole failure.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString reason;
    if (FileWrite::saveWhole(path, text, &reason))
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason);
    return false;
}

const char readme[] =
    "Korvu demonstration data\n"
    "\n"
    "Made-up ECU description files (ecu/*.prg), an ECU list (jobs/eculist.txt) and a serial job file\n"
    "(jobs/serialjobs/) for the ECUs that Korvu's simulation mode answers. They describe no real\n"
    "control unit; the values Korvu shows for them are simulated.\n"
    "\n"
    "scripts/run.sh writes this folder and starts Korvu in it when no EDIABAS installation and no\n"
    "ECU folder are configured; it rewrites these files on every such start.\n";

// Written verbatim as the serial job file. Its JOBNAME blocks use the keys the job reader parses,
// with TELEGRAM holding each job's telegram.
const char serialJobs[] =
    "// Serial jobs of the demonstration ECU; in simulation mode their values are made up.\n"
    "ECU:Diesel engine N57 over the serial cable (demonstration)\n"
    "JOBNAME:STATUS_LMM\n"
    "JOBCOMMENT:Air mass flow\n"
    "TELEGRAM:12 05 0B 03 1F\n"
    "RESULT:STATUS_LMM_WERT\n"
    "RESULTTYPE:real\n"
    "JOBNAME:STATUS_INT\n"
    "JOBCOMMENT:Integrator value\n"
    "TELEGRAM:12 05 0B 03 20\n"
    "RESULT:STATUS_INT_WERT\n"
    "RESULTTYPE:real\n";

} // namespace

namespace DemoData {

QStringList ecuNames()
{
    QStringList names;
    // Latin-1 is enough because every catalogue name is plain ASCII.
    for (const Ecu &ecu : catalogue())
        names << QString::fromLatin1(ecu.name);
    return names;
}

// Writes every ECU file first and the three text files after. The first failure stops the run, so
// files already written stay and later ones are not written.
bool write(const QString &folder, QString *error)
{
    const QDir dir(folder);
    // mkpath also succeeds when the folder already exists, so only a failed creation ends here.
    if (!QDir().mkpath(dir.absolutePath())) {
        if (error)
            *error = QStringLiteral("%1: cannot create the folder").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    QByteArray list;
    for (const Ecu &ecu : catalogue()) {
        // A fresh writer for each ECU, so no job or table carries over from the previous ECU.
        PrgWriter prg;
        for (const Job &job : ecu.jobs)
            prg.addJob(job.name);
        for (const Table &table : ecu.tables)
            prg.addTable(table.name, table.rows);
        prg.setInfoText(infoText(ecu));
        const QString path = dir.filePath(QStringLiteral("ecu/%1.prg").arg(QLatin1String(ecu.name)));
        QString reason;
        if (!prg.write(path, &reason)) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason);
            return false;
        }
        // The ECU list gets one name per line, each ended by LF, in catalogue order.
        list += QByteArray(ecu.name) + '\n';
    }
    // The && chain writes the list, then the serial job file, then the readme, and stops at the
    // first that fails, leaving its message in error.
    return writeText(dir.filePath(QStringLiteral("jobs/eculist.txt")), list, error) &&
           writeText(dir.filePath(QStringLiteral("jobs/serialjobs/D73N57C0_SERIAL.biv")), serialJobs,
                     error) &&
           writeText(dir.filePath(QStringLiteral("README.txt")), readme, error);
}

} // namespace DemoData
