#pragma once
// A CSV data log of two jobs polled in turn, written as the data logger writes it (sidecar with
// ECU, job and virtual name per column; a row fills the columns of the job that ran and leaves the
// others empty). STATUS_MESSWERTE of D73N57C0 and STATUS_SINUS of BMS46DS1 both give JOB_STATUS
// ("OKAY" in every row of their job) and STATUS_UNKNOWN_WERT; each has a number of its own.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace TwoJobLog {

constexpr qint64 StartMs = 1767225600000;

// Values by row: the first job runs in the even rows, the second in the odd ones. The two
// STATUS_UNKNOWN_WERT columns never share a value: the first stays below 1000, the second not.
inline double firstUnknown(int row)
{
    return 40 + row;
}
inline double secondUnknown(int row)
{
    return 1000 + row;
}

inline QByteArray csv(int rows)
{
    QByteArray out = "time;JOB_STATUS;STATUS_UNKNOWN_WERT;STAT_DREHZAHL_WERT;JOB_STATUS;"
                     "STATUS_UNKNOWN_WERT;STAT_SINUS_WERT\r\n";
    for (int i = 0; i < rows; ++i) {
        out += QByteArray::number(i * 100);
        if (i % 2 == 0)
            out += ";OKAY;" + QByteArray::number(firstUnknown(i)) + ';' + QByteArray::number(800 + i) + ";;;";
        else
            out += ";;;;OKAY;" + QByteArray::number(secondUnknown(i)) + ';' + QByteArray::number(i % 7 - 3);
        out += "\r\n";
    }
    return out;
}

inline QByteArray info()
{
    struct Column
    {
        const char *ecu;
        const char *job;
        const char *result;
    };
    const Column columns[] = {{"D73N57C0", "STATUS_MESSWERTE", "JOB_STATUS"},
                              {"D73N57C0", "STATUS_MESSWERTE", "STATUS_UNKNOWN_WERT"},
                              {"D73N57C0", "STATUS_MESSWERTE", "STAT_DREHZAHL_WERT"},
                              {"BMS46DS1", "STATUS_SINUS", "JOB_STATUS"},
                              {"BMS46DS1", "STATUS_SINUS", "STATUS_UNKNOWN_WERT"},
                              {"BMS46DS1", "STATUS_SINUS", "STAT_SINUS_WERT"}};
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CSVFile>\n<info>\n<starttime>" +
                     QByteArray::number(StartMs) +
                     "</starttime>\n<timeformat>0</timeformat>\n<CSVSeparator><![CDATA[;]]></CSVSeparator>\n"
                     "<columns>\n";
    int number = 1;
    for (const Column &c : columns) {
        out += "<column><number>" + QByteArray::number(number++) + "</number><ecu>" + c.ecu +
               "</ecu><jobname>" + c.job + "</jobname><virtualname></virtualname><resultname>" + c.result +
               "</resultname></column>\n";
    }
    return out + "</columns>\n</info>\n</CSVFile>\n";
}

// The log and its sidecar at path; false when either cannot be written.
inline bool write(const QString &path, int rows = 40)
{
    const auto put = [](const QString &file, const QByteArray &bytes) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    return put(path, csv(rows)) && put(path + QStringLiteral(".info"), info());
}

} // namespace TwoJobLog
