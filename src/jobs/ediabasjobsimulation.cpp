/*
 * Produces made-up EDIABAS results. getJob stamps the job's time, skips ECUs served by an external
 * source, then appends results chosen first by ECU name and then by job name, so one job can
 * receive both groups. Values come from a per-object linear congruential generator and from a sine
 * phase and pedal counter shared by all instances under one mutex. Numbers pass through float, and
 * their text uses C "%E" notation. Result records are often reused, and each setter overwrites
 * only the fields it names, so a later row can keep an earlier row's realValue, intValue or
 * comment unless that field is reset.
 */
#include "jobs/ediabasjobsimulation.h"

#include "jobs/externalsourceregistry.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>

#include <cmath>

namespace {

// Shared by every simulation in the process; one runner's sine group is never split.
QMutex g_sharedMutex;
// Advances 0.01 per sine value, so each BMS46DS1 job moves the curve on by 0.1.
float g_sinPhase = 0.0f;
// Counts D73N57C0 jobs: the pedal value is 0 for counts 0 to 99, 1 for 100 to 199, and so on.
int g_pedalCounter = 0;

// Six decimals and a signed exponent of at least two digits: 3 becomes "3.000000E+00".
QString scientific(double v)
{
    return QString::asprintf("%E", v);
}

// Keeps realValue and its text in step; name, type and format stay as they were.
void setValue(CJobResult &r, double v)
{
    r.realValue = v;
    r.valueText = scientific(v);
}

// Leaves realValue and intValue untouched, which is why callers reset realValue after some calls.
void setText(CJobResult &r, const QByteArray &name, const QByteArray &type, int format, const QString &text)
{
    r.name = name;
    r.type = type;
    r.format = format;
    r.valueText = text;
}

void setReal(CJobResult &r, const QByteArray &name, double v)
{
    r.name = name;
    r.type = "real";
    r.format = FormatReal;
    setValue(r, v);
}

// Rounds to float precision: 0.1 comes back as 0.100000001490116…, matching single-precision
// values.
double single(double v)
{
    return double(float(v));
}

} // namespace

// The seed is the current second, so two simulations created in the same second produce the same
// sequence.
EdiabasJobSimulation::EdiabasJobSimulation(QObject *parent)
    : QObject(parent), m_random(quint32(QDateTime::currentSecsSinceEpoch()))
{
}

int EdiabasJobSimulation::random15()
{
    // Unsigned 32-bit arithmetic wraps by definition; the result is bits 16 to 30 of the new
    // state.
    m_random = m_random * 1103515245u + 12345u;
    return int((m_random >> 16) & 0x7FFF);
}

double EdiabasJobSimulation::randomUpTo(double max)
{
    // Inclusive at both ends, because random15 can return 32767 itself.
    return random15() * max / 32767.0;
}

double EdiabasJobSimulation::steps(double factor)
{
    // One of 20 multiples: with factor 0.68274, from 0 up to 19 × 0.68274 = 12.97206.
    return single((random15() % 20) * factor);
}

double EdiabasJobSimulation::signedSteps(double factor)
{
    // From −10 × factor to 9 × factor, so the range is not symmetric.
    return single(((random15() % 20) - 10) * factor);
}

double EdiabasJobSimulation::unit()
{
    // A fraction from 0 to 1 inclusive.
    return random15() / 32767.0;
}

CJobResult EdiabasJobSimulation::freshReal(const QByteArray &name, double value)
{
    CJobResult r;
    setReal(r, name, value);
    return r;
}

void EdiabasJobSimulation::getJob(CJob &job)
{
    // Set even when the job is left to an external source.
    job.lastExecMs = QDateTime::currentMSecsSinceEpoch();
    // Such jobs get no results and are not counted.
    if (ExternalSourceRegistry::instance()->contains(job.ecu))
        return;
    addEcuResults(job);
    addJobResults(job);
    // Incremented after the results are built, so the job-name branches see the count before this
    // job: the first job sees 0.
    ++m_jobCount;
}

void EdiabasJobSimulation::addEcuResults(CJob &job)
{
    const QByteArray &ecu = job.ecu;
    CJobResult r;
    // An unmatched ECU adds nothing here; the job-name results still follow.
    if (ecu == "BMS43DS0") {
        for (int i = 0; i < 80; ++i)
            job.addResult(freshReal("STAT_VALUE1_" + QByteArray::number(i) + "_WERT", randomUpTo(200)));
    } else if (ecu == "BMS46DS0") {
        for (int i = 0; i < 10; ++i)
            job.addResult(freshReal("STAT_VALUE2_" + QByteArray::number(i) + "_WERT", randomUpTo(200)));
    } else if (ecu == "BMS46DS1") {
        // Value i uses i × 0.14 plus a phase that has already advanced by i × 0.01 within this
        // job.
        QMutexLocker locker(&g_sharedMutex);
        for (int i = 0; i < 10; ++i) {
            setReal(r, "STAT_SIN" + QByteArray::number(i) + "_WERT",
                    single(std::sin(i * 0.14 + double(g_sinPhase))));
            job.addResult(r);
            g_sinPhase += 0.01f;
        }
    } else if (ecu == "MSV70") {
        setReal(r, "STAT_MoFVSS_a_WERT", steps(99.48274));
        job.addResult(r);
        setText(r, "STAT_MoFVSS_a_EINH", "real", FormatText, QStringLiteral("m^s2"));
        job.addResult(r);
        // 64 bytes give 128 hex digits: the first eight spell the unit text, and the rest are
        // "00".
        QByteArray block(64, '\0');
        block.replace(0, 4, "m^s2");
        setText(r, "DATEN", "binary", FormatBinary, QString::fromLatin1(block.toHex().toUpper()));
        job.addResult(r);
    } else if (ecu == "D73N57C0") {
        setReal(r, "STAT_LADELUFTTEMPERATUR_WERT", steps(99.48274));
        job.addResult(r);
        setText(r, "STAT_LADELUFTTEMPERATUR_EINH", "text", FormatText, QStringLiteral("mbar"));
        // r still holds the acceleration value from steps(); the unit row gets 0 instead.
        r.realValue = 0;
        job.addResult(r);
        setReal(r, "STAT_FAHRZEUGBESCHLEUNIGUNG_WERT", steps(0.98274));
        job.addResult(r);
        setText(r, "STAT_FAHRZEUGBESCHLEUNIGUNG_EINH", "text", FormatText, QStringLiteral("km/h"));
        r.realValue = 0;
        job.addResult(r);
        setReal(r, "STAT_GESCHWINDIGKEIT_WERT", steps(0.68274));
        job.addResult(r);
        setReal(r, "STAT_LAMBDA_WERT", steps(0.38274));
        job.addResult(r);
        // Held to the end of the branch so that reading and incrementing the counter form one
        // step.
        QMutexLocker locker(&g_sharedMutex);
        setReal(r, "STAT_FAHRERWUNSCH_PEDAL_WERT", 0);
        r.realValue = (g_pedalCounter / 100) % 2 == 1 ? 1.0 : 0.0;
        r.valueText = QStringLiteral("1.000000E+00");
        job.addResult(r);
        ++g_pedalCounter;
    } else if (ecu == "GS19D") {
        setText(r, "DATEN", "data", FormatBinary, QStringLiteral("00102233ABCD"));
        r.realValue = 0;
        job.addResult(r);
        // The empty text is replaced by setValue below, which writes realValue 3 and
        // "3.000000E+00".
        setText(r, "ANZAHL", "int", FormatInteger, QString());
        r.intValue = 3;
        setValue(r, 3);
        job.addResult(r);
        setReal(r, "STAT_GESCHWINDIGKEIT_WERT", steps(0.68274));
        job.addResult(r);
        setReal(r, "STAT_MoFVSS_vAccMon_WERT", steps(0.38274));
        job.addResult(r);
    }
}

void EdiabasJobSimulation::addJobResults(CJob &job)
{
    const QByteArray &name = job.jobName;
    const QString okay = QStringLiteral("OKAY");
    CJobResult r;
    // A value, its unit and the job status, built in one record.
    auto valueUnitStatus = [&](const QByteArray &stem, double value, const QString &unitText) {
        setReal(r, stem + "_WERT", value);
        job.addResult(r);
        setText(r, stem + "_EINH", "string", FormatText, unitText);
        job.addResult(r);
        setText(r, "JOB_STATUS", "string", FormatText, okay);
        job.addResult(r);
    };
    if (name == "STATUS_INT") {
        valueUnitStatus("STATUS_INT", signedSteps(0.48274), QStringLiteral("[1]"));
    } else if (name == "STATUS_LMM") {
        // Multiples of about π from 0 to 49, giving 0 to roughly 153.9.
        valueUnitStatus("STATUS_LMM", single((random15() % 50) * 3.1415963456), QStringLiteral("[kg/h]"));
    } else if (name == "MW_SELECT_LESEN_NORM") {
        setText(r, "BINARY_DATA", "binary", FormatBinary, QStringLiteral("0011223344556677889900"));
        job.addResult(r);
        // Each name gets a value between 0 and its own maximum.
        const std::pair<const char *, double> values[] = {
            {"STAT_ENG_NAVRG_WERT", 5000},        {"STAT_CTSCD_TCLNT_WERT", 100},
            {"STAT_AFSCD_MAIRPERCYL_WERT", 1200}, {"STAT_BPACD_ROUT_WERT", 100},
            {"STAT_BPSCD_pOutVal_WERT", 3000},    {"STAT_IATSCD_TAIRCATS_WERT", 1000},
            {"STAT_LSU_RLMBD[0]_WERT", 32},       {"STAT_RAILCD_PPEAK_WERT", 1300},
            {"STAT_INJCRV_QMI1DES_WERT", 1000},   {"STAT_INJCRV_TIMI1ET_WERT", 1000},
            {"STAT_INJCRV_PHIMI1DES_WERT", 20},
        };
        for (const auto &[resultName, max] : values)
            job.addResult(freshReal(resultName, randomUpTo(max)));
    } else if (name == "TEST_TWO_INTEGER") {
        setReal(r, "INT1", single(random15() % 90));
        // Only the type word changes; format stays FormatReal from setReal.
        r.type = "integer";
        job.addResult(r);
        // unit() gives a fraction from 0 to 1.
        setReal(r, "INT2", unit());
        r.type = "integer";
        job.addResult(r);
        setText(r, "JOB_STATUS", "string", FormatText, okay);
        job.addResult(r);
    } else if (name == "TEST_MW_SELECT_CHANGING_RESULTS") {
        // Counts 0, 10, 20 and so on get only an error status, so consumers see the set of results
        // change.
        if (m_jobCount % 10 != 0) {
            setText(r, "STAT_InjCtl_qSetUnBal_EINH", "string", FormatText, QStringLiteral("mg/hub"));
            job.addResult(r);
            setReal(r, "STAT_InjCtl_qSetUnBal_WERT", unit());
            job.addResult(r);
            setText(r, "JOB_STATUS", "string", FormatText, okay);
        } else {
            setText(r, "JOB_STATUS", "string", FormatText, QStringLiteral("ERROR_ARGUMENT"));
        }
        // Adds the status row of whichever branch ran.
        job.addResult(r);
    } else if (name == "TEST_MANY_RESULTS") {
        for (int i = 0; i < 200; ++i) {
            // A new record for each index; within one index the comment set on the value also
            // stays on the status row.
            CJobResult many;
            const QByteArray index = QByteArray::number(i);
            setText(many, "STAT_InjCtl_qSetUnBal_EINH_" + index, "string", FormatText,
                    QStringLiteral("mg/hub"));
            job.addResult(many);
            setReal(many, "STAT_InjCtl_qSetUnBal_WERT_" + index, unit());
            many.comment = "qsetunlab_comment";
            job.addResult(many);
            setText(many, "JOB_STATUS", "string", FormatText, okay);
            job.addResult(many);
        }
    } else if (name == "STATUS_BLOCK_LESEN" || name == "STATUS_MESSWERTBLOCK_LESEN") {
        // One value per requested item, after the block number, "JA" and "ID" (or the mode).
        const QList<QByteArray> items = job.argument.split(';');
        // "1;JA;ID;0x12ab;rpm" for STATUS_BLOCK_LESEN yields STAT_12AB_WERT and STAT_RPM_WERT; the
        // other job skips only the first item.
        const qsizetype first = name == "STATUS_BLOCK_LESEN" ? 3 : 1;
        // Stops after MaxBlockItems items counted from first, whatever the argument holds.
        for (qsizetype i = first; i < items.size() && i < first + MaxBlockItems; ++i) {
            QByteArray item = items[i].trimmed();
            if (item.startsWith("0x") || item.startsWith("0X"))
                item = item.mid(2);
            // Empty items, such as one after a trailing ';', add no result.
            if (item.isEmpty())
                continue;
            job.addResult(freshReal("STAT_" + item.toUpper() + "_WERT", single(randomUpTo(100))));
        }
        CJobResult status;
        setText(status, "JOB_STATUS", "string", FormatText, okay);
        job.addResult(status);
    } else if (name == "MW_SELECT_LESEN") {
        // Without a virtual name the job gets no job results, not even a status.
        if (job.virtualName.isEmpty())
            return;
        setText(r, "STAT_InjCtl_qSetUnBal_EINH", "string", FormatText, QStringLiteral("mg/hub"));
        job.addResult(r);
        // The raw generator value, from 0 to 32767.
        setReal(r, "STAT_BPSCD_POUTVAL_WERT", random15());
        job.addResult(r);
        setReal(r, "STAT_INJCTL_QSETUNBAL_WERT", unit());
        job.addResult(r);
        setReal(r, "STAT_INJVLV_QFBCCYL[5]_WERT", unit());
        job.addResult(r);
        setText(r, "JOB_STATUS", "string", FormatText, okay);
        job.addResult(r);
    } else {
        // Any other job name falls through to here.
        job.addResult(freshReal("STATUS_UNKNOWN_WERT", random15() % 200));
        job.title = "Unknown";
        CJobResult status;
        setText(status, "JOB_STATUS", "string", FormatText, okay);
        job.addResult(status);
        CJobResult unitResult;
        setText(unitResult, "STATUS_UNKNOWN_EINH", "string", FormatText, QStringLiteral("kg/h"));
        job.addResult(unitResult);
    }
}
