#pragma once
#include <QString>

// One row of an ECU data table: where a value sits in a reply, how it is coded and scaled, and
// under which name, unit and label it is published. The texts are kept as the table writes them.
struct ResultInfoRow
{
    QString name;
    QString jobName;
    QString lname;
    QString telegram;
    QString byte;
    QString dataType;
    QString mask;
    QString value;
    QString compuType;
    QString factA;
    QString factB;
    QString anz;
    QString meas;
    QString posAdr;
    QString lenAdr;
    QString adr;
    QString range;
};
