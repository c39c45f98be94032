/*
 * Converts a result to a double according to its format, and maps a format number to its EDIABAS
 * type word.
 */
#include "jobs/cjobresult.h"

double CJobResult::toDouble() const
{
    switch (format) {
    case FormatChar:
        return charValue;
    case FormatByte:
        return byteValue;
    case FormatInteger:
        return intValue;
    case FormatWord:
        return wordValue;
    case FormatLong:
        return longValue;
    case FormatDword:
        return dwordValue;
    case FormatBinary:
        // The first character of the hex text as a signed Latin-1 code.
        if (valueText.isEmpty())
            return 0.0;
        // For "FF" this gives 70, the code of 'F'; a first character above 127 comes out negative.
        return static_cast<qint8>(valueText.at(0).toLatin1());
    case FormatReal:
        return realValue;
    default:
        return 0.0;
    }
}

QByteArray CJobResult::typeForFormat(int format)
{
    static const char *const words[] = {"char",  "byte", "integer", "word", "long",
                                        "dword", "text", "binary",  "real"};
    // The format indexes the word list directly, so the Format constants from 0 to FormatReal must
    // keep this order; any other value gives an empty array.
    if (format < 0 || format > FormatReal)
        return {};
    return QByteArray(words[format]);
}
