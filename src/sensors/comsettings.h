#pragma once
#include <QString>

// Serial settings of a sensor reader. The numbers are the values of QSerialPort's enums; the five
// text slots travel with every copy and are not read by any reader.
struct ComSettings
{
    QString portName;
    qint32 baudRate = 0;
    QString text1;
    qint32 dataBits = 0;
    QString text2;
    qint32 parity = 2;
    QString text3;
    qint32 stopBits = 0;
    QString text4;
    qint32 flowControl = 0;
    QString text5;
};
