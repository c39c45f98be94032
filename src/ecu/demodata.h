#pragma once
#include <QString>
#include <QStringList>

// A small, made-up ECU catalogue for a first look at Korvu without a car or an EDIABAS
// installation: ECU description files of the ECUs the job simulation answers, the ECU list and a
// serial job file, laid out as Korvu reads them from its working directory:
//   ecu/<ECU>.prg, jobs/eculist.txt, jobs/serialjobs/<ECU>_SERIAL.biv, README.txt
// None of it describes a real ECU.
namespace DemoData {

// ECU names of the generated ECU files, in list order.
QStringList ecuNames();
// Writes the catalogue into folder (created when missing), replacing earlier demonstration files.
// False with error set when a file cannot be written.
bool write(const QString &folder, QString *error = nullptr);

} // namespace DemoData
