/*
 * Maps the EDIABAS block-read job names to a Kind, and from the kind to the argument table, the
 * column, the separator and a starting argument. findBlockReadJob picks the one job an ECU's .prg
 * file offers. An argument is a string of items: MW_SELECT_LESEN_NORM items are four-character
 * addresses written back to back, and the other kinds use a separator. splitBlockArguments and
 * joinBlockArguments convert between the string and its items, and removeBlockArgument goes
 * through both, while appendBlockArgument extends the string directly. Every helper takes the kind
 * from blockReadKind, so a job name it does not know makes them return empty or leave the job as
 * it is.
 */
#include "custom/blockreadjobs.h"

#include "ecu/prgutils.h"
#include "jobs/cjob.h"

namespace {

using Kind = BlockReadJobs::Kind;

// ECUs whose BETRIEBSWTAB values live in column ADR rather than ADR_ALT.
const QStringList &ddeExceptions()
{
    // Compared with the lowercased ECU name in argumentColumnName, so every entry must be written
    // in lowercase.
    static const QStringList names = {
        QStringLiteral("dde40kw0"), QStringLiteral("dde41kr0"), QStringLiteral("dde41kl0"),
        QStringLiteral("dde30ds0"), QStringLiteral("d40m57a1"), QStringLiteral("d40mv401b"),
        QStringLiteral("d50m47a"),  QStringLiteral("d50m57a0"), QStringLiteral("d50m57a1"),
        QStringLiteral("d50m57c0"), QStringLiteral("d50m57d0")};
    return names;
}

// Width of one MW_SELECT_LESEN_NORM item; such arguments have no separator between items.
constexpr int AddressItemLength = 4;

} // namespace

StringPair BlockReadJobs::findBlockReadJob(const QString &ecu) const
{
    const QString dir = PRGUtils::ecuPath();
    const QString file = ecu + QStringLiteral(".prg");
    const QStringList jobs = PRGUtils::listJobs(dir, file);
    // Order of preference. The first job the file lists decides, and if its table cannot be read,
    // no later job is tried.
    for (const char *name : {"STATUS_BLOCK_LESEN", "STATUS_MESSWERTBLOCK_LESEN", "MW_SELECT_LESEN_NORM"}) {
        const QString job = QString::fromLatin1(name);
        if (!jobs.contains(job))
            continue;
        const QString table = argumentTableName(job);
        // Returns the job together with the table its argument values are taken from.
        if (PRGUtils::readTable(dir, file, table))
            return {job, table};
        return {};
    }
    return {};
}

BlockReadJobs::Kind BlockReadJobs::blockReadKind(const QString &jobName)
{
    if (jobName == QLatin1String("MW_SELECT_LESEN_NORM"))
        return Kind::MwSelectLesenNorm;
    if (jobName == QLatin1String("MW_SELECT_LESEN_NORM2"))
        return Kind::MwSelectLesenNorm2;
    if (jobName == QLatin1String("STATUS_MESSWERTBLOCK_LESEN"))
        return Kind::StatusMesswertblockLesen;
    if (jobName == QLatin1String("MESSWERTBLOCK_LESEN"))
        return Kind::MesswertblockLesen;
    if (jobName == QLatin1String("STATUS_BLOCK_LESEN"))
        return Kind::StatusBlockLesen;
    return Kind::None;
}

// MW_SELECT_LESEN_NORM gets an empty separator, so joining or appending its items simply
// concatenates them.
QString BlockReadJobs::argumentSeparator(Kind kind)
{
    switch (kind) {
    case Kind::MwSelectLesenNorm2:
        return QStringLiteral(" ");
    case Kind::StatusMesswertblockLesen:
    case Kind::StatusBlockLesen:
        return QStringLiteral(";");
    case Kind::MesswertblockLesen:
        return QStringLiteral(",");
    case Kind::MwSelectLesenNorm:
    case Kind::None:
        break;
    }
    return QString();
}

QString BlockReadJobs::argumentTableName(const QString &jobName)
{
    switch (blockReadKind(jobName)) {
    case Kind::MwSelectLesenNorm:
        return QStringLiteral("BETRIEBSWTAB");
    case Kind::MwSelectLesenNorm2:
    case Kind::StatusMesswertblockLesen:
    case Kind::MesswertblockLesen:
        return QStringLiteral("MESSWERTETAB");
    case Kind::StatusBlockLesen:
        return QStringLiteral("SG_FUNKTIONEN");
    case Kind::None:
        break;
    }
    return QString();
}

QString BlockReadJobs::argumentColumnName(const QString &ecu, const QString &jobName, const QString &argument)
{
    switch (blockReadKind(jobName)) {
    case Kind::MwSelectLesenNorm:
        // The name is lowercased first, so it matches the list in any case.
        return ddeExceptions().contains(ecu.toLower()) ? QStringLiteral("ADR") : QStringLiteral("ADR_ALT");
    case Kind::StatusMesswertblockLesen: {
        if (argument.isEmpty())
            return QString();
        bool ok = false;
        // The mode is the text before the first ';'. For "3;JA;ID" it is 3, which gives ID; a text
        // such as "x" fails toInt and gives ARG.
        const int mode = argument.section(QLatin1Char(';'), 0, 0).toInt(&ok, 10);
        if (!ok || mode == 0 || mode == 1)
            return QStringLiteral("ARG");
        if (mode == 2 || mode == 3)
            return QStringLiteral("ID");
        if (mode == 4 || mode == 5)
            return QStringLiteral("LABEL");
        return QString(); // a mode the job does not know selects no column
    }
    case Kind::MwSelectLesenNorm2:
        return QStringLiteral("LABEL");
    case Kind::MesswertblockLesen:
    case Kind::StatusBlockLesen:
        return QStringLiteral("ID");
    case Kind::None:
        break;
    }
    return QString();
}

QString BlockReadJobs::initialArgument(const QString &jobName, const CJob &job)
{
    switch (blockReadKind(jobName)) {
    case Kind::StatusMesswertblockLesen:
        // Mode 3, which argumentColumnName maps to column ID.
        return QStringLiteral("3");
    case Kind::StatusBlockLesen: {
        const QString ecu = QString::fromUtf8(job.ecu);
        // Each fragment is matched case-insensitively anywhere in the job's ECU name; a match
        // starts at mode 0, otherwise the job starts at mode 3.
        for (const char *fragment : {"n63", "s55", "mevd"}) {
            if (ecu.contains(QLatin1String(fragment), Qt::CaseInsensitive))
                return QStringLiteral("0;JA;ID");
        }
        return QStringLiteral("3;JA;ID");
    }
    default:
        return QString();
    }
}

bool BlockReadJobs::isHexAddressArgument(const QString &jobName, const QString &value)
{
    return blockReadKind(jobName) == Kind::MwSelectLesenNorm && value.startsWith(QLatin1String("0x"));
}

QStringList BlockReadJobs::splitBlockArguments(const QString &jobName, const QString &argument, int &error)
{
    const Kind kind = blockReadKind(jobName);
    if (kind == Kind::None) {
        error = 1;
        return {};
    }
    if (kind != Kind::MwSelectLesenNorm)
        return argument.split(argumentSeparator(kind), Qt::KeepEmptyParts, Qt::CaseSensitive);
    // Example: "0x120x34" has length 8 and splits into "0x12" and "0x34"; a length of 7 sets
    // error.
    if (argument.size() % AddressItemLength != 0) {
        error = 1;
        return {};
    }
    QStringList items;
    for (qsizetype i = 0; i < argument.size(); i += AddressItemLength)
        items.append(argument.mid(i, AddressItemLength));
    return items;
}

QString BlockReadJobs::joinBlockArguments(const CJob &job, const QStringList &items)
{
    const Kind kind = blockReadKind(QString::fromUtf8(job.jobName));
    if (kind == Kind::None)
        return QString::fromUtf8(job.argument);
    return items.join(argumentSeparator(kind));
}

void BlockReadJobs::appendBlockArgument(CJob &job, const QString &value)
{
    const Kind kind = blockReadKind(QString::fromUtf8(job.jobName));
    if (kind == Kind::None)
        return;
    const QString old = QString::fromUtf8(job.argument);
    // These two start empty: the first value stands alone, not behind an empty item.
    const bool firstItem =
        old.isEmpty() && (kind == Kind::MwSelectLesenNorm2 || kind == Kind::MesswertblockLesen);
    // Any other case gets the separator, then the value. For STATUS_MESSWERTBLOCK_LESEN, "3" plus
    // "7" gives "3;7"; MW_SELECT_LESEN_NORM just concatenates.
    const QString argument = firstItem ? value : old + argumentSeparator(kind) + value;
    job.argument = argument.toUtf8();
}

void BlockReadJobs::removeBlockArgument(CJob &job, const QString &value)
{
    const QString jobName = QString::fromUtf8(job.jobName);
    if (blockReadKind(jobName) == Kind::None)
        return;
    int error = 0;
    QStringList items = splitBlockArguments(jobName, QString::fromUtf8(job.argument), error);
    // Removes every item equal to value, duplicates included, then rebuilds the string with the
    // kind's separator.
    items.removeAll(value);
    job.argument = joinBlockArguments(job, items).toUtf8();
}
