#pragma once
// A stand-in for EDIABAS that answers a script's jobs and result reads from a JSON definition.
// Owned and used by the INPA runner thread alone; logs to "inpaengine" at DEBUG, "[SIM] " first.
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QtGlobal>

namespace Inpa {

struct SimResult
{
    QString type = QStringLiteral("text"); // compared exactly when read
    QVariant value;                        // int, double or string, as converted at load

    // An "int" or "real" result applies a format of one conversion of its kind; any other format
    // is ignored (logged) and the default text is given.
    QString toText(const QString &format = QString()) const;
    qint32 toInt() const;
    double toReal() const;
    bool toBool() const;
};

struct SimJob
{
    int sets = 1;
    QMap<QString, SimResult> results;                 // set 1
    QMap<int, QMap<QString, SimResult>> resultsBySet; // by set number
};

// The stored value of a result of that type.
QVariant simValueFromJson(const QString &type, const QJsonValue &value);
// The engine's value type code of a result type name.
quint8 resultTypeCode(const QString &type);
// A double as a 32-bit int: truncated toward zero, clamped to the int range, NaN gives 0.
qint32 simIntFromDouble(double value);

class EdiabasSimulator
{
public:
    // Larger definition files are refused.
    static constexpr qint64 kMaxDefinitionBytes = 16 * 1024 * 1024;
    // The error code of a job the definition does not hold (the simulator's own number, the
    // status such a job is published with), with kJobNotFoundText and the state APIERROR (3).
    static constexpr int kJobNotFoundCode = 1;
    static constexpr const char *kJobNotFoundText = "ERROR_JOB_NOT_FOUND";
    static constexpr const char *kOkayText = "OKAY";

    bool loadDefinition(const QString &path);

    void job(const QString &ecu, const QString &jobName, const QString &argument1, const QString &argument2);
    QString resultText(const QString &name, int set, const QString &format);
    const SimResult *findResult(const QString &name, int set) const;
    bool checkJobStatus(const QString &reference) const;
    void fsLesen(const QString &ecu, const QString &fileName);
    void fsMode(int mode, const QString &fileMode, const QString &preInfoFile, const QString &postInfoFile,
                const QString &jobName);
    void init();
    void end();

    // What the EDIABAS state, error code and error text queries answer: APIREADY (1) with 0 and
    // "OKAY" before any job and after a found one, APIERROR (3) with kJobNotFoundCode and
    // kJobNotFoundText after an unknown one.
    int apiState() const;
    int errorCode() const;
    QString errorText() const;

    bool loaded = false;
    QString lastError;
    QString sgbd;
    QString description;
    QMap<QString, SimJob> jobs;
    QMap<QString, SimResult> systemResults;
    QString currentJob;
    QString jobStatus;
    int resultSetCount = 0;
    bool jobFound = true;
    int fsModeFlags = 2047;
    QString fsFileMode = QStringLiteral("w");
    QString preInfoFile;
    QString postInfoFile;
    QString fsJobName = QStringLiteral("FS_LESEN");
};

} // namespace Inpa
