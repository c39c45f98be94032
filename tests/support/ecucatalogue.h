/*
 * Builds a small ECU catalogue inside a QTemporaryDir and points the process at it. build() writes
 * the .prg files and the text files, and enter() then switches the working directory, the settings
 * file and the ECU path to the catalogue, so build() must run first. Everything written goes away
 * with the object. path() only joins names and does not check that anything exists.
 */
#pragma once
// A generated ECU catalogue in a temporary working directory: an ECU folder with .prg files
// (found through EdiabasLib.config), the ECU list, serial and custom job files and
// translations. Tests enter() it before they read anything.
#include "base/appsettings.h"
#include "ecu/prgutils.h"
#include "ecu/prgwriter.h"
#include "testutil.h"

#include <QDir>
#include <QTemporaryDir>

class EcuCatalogue
{
public:
    // Info text for DME.prg. It has markup characters in a job comment, a job with an argument, a
    // job with only a result and a last JOBNAME with an empty name, so readers meet each of these.
    static inline const QByteArray kDmeInfo = "ECU:Engine control:DME\n"
                                              "ORIGIN:Korvu fixture\n"
                                              "JOBNAME:IDENT\n"
                                              "JOBCOMMENT:Identification <b>bold</b> & more\n"
                                              "RESULT:ID_NR\n"
                                              "RESULTTYPE:string\n"
                                              "RESULTCOMMENT:part number\n"
                                              "JOBNAME:STATUS_BLOCK_LESEN\n"
                                              "JOBCOMMENT:Reads a block of values\n"
                                              "ARG:ARGUMENT\n"
                                              "ARGTYPE:string\n"
                                              "ARGCOMMENT:see JOBNAME list of values\n"
                                              "RESULT:STAT_WERT\n"
                                              "RESULTTYPE:real\n"
                                              "JOBNAME:FS_LESEN\n"
                                              "RESULT:F_ORT_NR\n"
                                              "RESULTTYPE:long\n"
                                              "JOBNAME:\n"
                                              "JOBCOMMENT:a block without a name\n";

    explicit EcuCatalogue() = default;

    // Joins with '/' on every platform; ecuFolder() gives the native form because enter() compares
    // it with the result of refreshEcuPath().
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString ecuFolder() const { return QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("ecu"))); }

    bool write(const QString &relative, const QByteArray &content) const
    {
        return TestUtil::writeFile(path(relative), content);
    }

    // The standard catalogue: DME and GW .prg files, a listed ECU without a file, one serial
    // ECU with custom jobs, one serial job file without an ECU line.
    bool build() const
    {
        PrgWriter dme;
        dme.addJob("IDENT");
        dme.addJob("STATUS_BLOCK_LESEN");
        dme.addJob("FS_LESEN");
        // The first row names the columns; the two ID cells use different letter cases in their
        // hex prefix.
        dme.addTable("SG_FUNKTIONEN", {{"ARG", "ID", "RESULTNAME"},
                                       {"DREHZAHL", "0x0A1B", "STAT_MOTORDREHZAHL_WERT"},
                                       {"TEMP", "0X0C2D", "STAT_TEMPERATUR_WERT"}});
        dme.setInfoText(kDmeInfo);
        PrgWriter gw;
        gw.addJob("IDENT");
        gw.setInfoText("ECU:GW\nJOBNAME:IDENT\n");
        // The && chain stops at the first failing step and returns false, leaving earlier files in
        // place; the ECU folder is made before the .prg files are written. The ECU list holds a
        // blank line, a name padded with spaces and a name with no .prg file, and NOECU_SERIAL.biv
        // has no ECU line.
        return m_dir.isValid() && QDir().mkpath(path(QStringLiteral("ecu"))) &&
               dme.write(path(QStringLiteral("ecu/DME.prg"))) &&
               gw.write(path(QStringLiteral("ecu/GW.prg"))) &&
               write(QStringLiteral("app/ediabaslib/EdiabasLib.config"),
                     "<configuration><appSettings><add key=\"EcuPath\" value=\"" +
                         path(QStringLiteral("ecu")).toUtf8() + "\"/></appSettings></configuration>\n") &&
               write(QStringLiteral("jobs/eculist.txt"), "DME\n\n  GW  \nMISSING\n") &&
               write(QStringLiteral("jobs/serialjobs/D73_SERIAL.biv"), "// serial jobs of the D73\n"
                                                                       "ECU:Diesel serial:x\n"
                                                                       "JOBNAME:S1\n"
                                                                       "JOBCOMMENT:First serial job\n"
                                                                       "TELEGRAM:12 05 0B 03 1F\n"
                                                                       "RESULT:RPM\n"
                                                                       "RESULTTYPE:int\n"
                                                                       "JOBNAME:S2\n"
                                                                       "TELEGRAM:12 05 0B 03 20\n") &&
               write(QStringLiteral("jobs/serialjobs/NOECU_SERIAL.biv"), "JOBNAME:X\n") &&
               write(QStringLiteral("jobs/customjobs/D73_SERIAL_CUSTOMJOBS.BIV"),
                     "JOBNAME:C1\nJOBCOMMENT:Custom one\nVIRTUALNAME:V1\nTELEGRAM:12 05\n"
                     "JOBNAME:C2\nJOBCOMMENT:Custom two\nVIRTUALNAME:V2\nTELEGRAM:12 06\n") &&
               write(QStringLiteral("translations.txt"),
                     "IDENT=Identification=x\nFS_LESEN=\nS1=Serial one\n");
    }

    // Makes the catalogue the working directory, the settings file and the ECU folder.
    bool enter() const
    {
        // From here on, relative paths in a test resolve against the catalogue; a failure returns
        // before any setting is touched.
        if (!QDir::setCurrent(m_dir.path()))
            return false;
        // The settings file is redirected before the value is written, so the setValue below goes
        // into the catalogue's own korvu.ini.
        AppSettings::instance().setFileName(path(QStringLiteral("korvu.ini")));
        if (!AppSettings::instance().setValue(QStringLiteral("ediabas"), QStringLiteral("implementation"),
                                              QStringLiteral("ediabaslib")))
            return false;
        // applicationDir becomes a lambda returning the catalogue's app folder, under which
        // build() put ediabaslib/EdiabasLib.config; app is captured by value, so the lambda stays
        // valid after enter() returns.
        PRGUtils::EcuPathEnvironment env;
        const QString app = path(QStringLiteral("app"));
        env.applicationDir = [app] { return app; };
        PRGUtils::setEcuPathEnvironment(env);
        // Returns true only when the refreshed ECU path equals ecuFolder() exactly, separators
        // included.
        return PRGUtils::refreshEcuPath() == ecuFolder();
    }

private:
    QTemporaryDir m_dir;
};
