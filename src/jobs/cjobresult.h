#pragma once
#include <QByteArray>
#include <QMetaType>
#include <QString>

// EDIABAS result format codes.
enum CJobResultFormat : int
{
    FormatChar = 0,
    FormatByte = 1,
    FormatInteger = 2,
    FormatWord = 3,
    FormatLong = 4,
    FormatDword = 5,
    FormatText = 6,
    FormatBinary = 7,
    FormatReal = 8,
};

// One named result of a job run: type word, format code, typed value slot and value text.
class CJobResult
{
public:
    CJobResult() = default;
    CJobResult(const CJobResult &) = default;
    CJobResult(CJobResult &&) noexcept = default;
    CJobResult &operator=(const CJobResult &) = default;
    CJobResult &operator=(CJobResult &&) noexcept = default;

    // The numeric value chosen by the format code.
    double toDouble() const;
    // True for the integer formats and real: the value lives in a typed slot, not in the text.
    bool isNumeric() const { return (format >= FormatChar && format <= FormatDword) || format == FormatReal; }

    // Type word of a format code ("char" ... "real"); empty for unknown codes.
    static QByteArray typeForFormat(int format);

    QByteArray name;
    QByteArray displayName;
    QByteArray comment;
    QByteArray type;
    qint32 format = 0;
    qint16 intValue = 0;
    qint32 longValue = 0;
    double realValue = 0.0;
    quint8 byteValue = 0;
    quint16 wordValue = 0;
    qint8 charValue = 0;
    quint32 dwordValue = 0;
    QString valueText;
    QByteArray unit;
    QByteArray displayFormat;
};

Q_DECLARE_METATYPE(CJobResult)
