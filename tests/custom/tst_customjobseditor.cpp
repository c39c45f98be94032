// The custom jobs file: where entries go, what the readers make of odd layouts, and that a
// failed or concurrent write never loses the user's jobs. Every written file is checked with
// an XML parser that is not ours (Python's xml.etree).
#include "asnobody.h"
#include "base/appsettings.h"
#include "custom/customjobseditor.h"
#include "customjobsfile.h"
#include "jobs/cjob.h"
#include "logcapture.h"
#include "testutil.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/fsuid.h>
#include <unistd.h>

namespace {

const QByteArray Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const QByteArray KeptComment = "<!-- my jobs, hand-kept -->";
const QByteArray KeptElement = "<settings keep=\"1\"/>";

// "ecu|jobname|virtualname|comment|argument" <-> a job and an entry.
CJob jobFromLine(const QString &line)
{
    // QString::split keeps empty fields and value() gives an empty string past the end, so "DME|J"
    // reads as a job with an empty virtual name, comment and argument; a field cannot itself
    // contain '|'.
    const QStringList f = line.split(QLatin1Char('|'));
    CJob job(f.value(0).toUtf8(), f.value(1).toUtf8());
    job.virtualName = f.value(2).toUtf8();
    job.comment = f.value(3).toUtf8();
    job.argument = f.value(4).toUtf8();
    return job;
}

QString lineOf(const CJob &job)
{
    // Inverse of jobFromLine over the same five fields only, so title and resultRenames never take
    // part in a comparison made through listed().
    return QStringList{QString::fromUtf8(job.ecu), QString::fromUtf8(job.jobName),
                       QString::fromUtf8(job.virtualName), QString::fromUtf8(job.comment),
                       QString::fromUtf8(job.argument)}
        .join(QLatin1Char('|'));
}

// Builds one entry from raw UTF-8 with no escaping, so the job lines passed here must not hold
// '<', '&' or '"'; the children come in the order jobname, virtualname, comment, argument, the
// order the readers use.
QByteArray entryXml(const QString &line)
{
    const CJob job = jobFromLine(line);
    return "<customjob ecu=\"" + job.ecu + "\"><jobname>" + job.jobName + "</jobname><virtualname>" +
           job.virtualName + "</virtualname><comment>" + job.comment + "</comment><argument>" + job.argument +
           "</argument></customjob>\n";
}

QByteArray entriesXml(const QStringList &lines)
{
    QByteArray xml;
    for (const QString &line : lines)
        xml += entryXml(line);
    return xml;
}

// Every fixture puts the comment and the foreign element before any entry, so edits() can check
// after each write that nodes which are not entries are carried through.
QByteArray document(const QByteArray &body)
{
    return Declaration + "<customjobs>\n" + KeptComment + "\n" + KeptElement + "\n" + body +
           "</customjobs>\n";
}

} // namespace

class TestCustomJobsEditor : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Kept apart from m_dir so init() removing the config file cannot touch the copies; files are
    // named by the running count, 0.xml, 1.xml and so on, which keeps each path new.
    QTemporaryDir m_snapshotDir;

    // A path under m_dir, where the editor looks because initTestCase points the settings file
    // there.
    QString configFile() const { return m_dir.filePath(QStringLiteral("config/customjobs.xml")); }
    bool writeConfig(const QByteArray &content) const { return TestUtil::writeFile(configFile(), content); }

    // Written files kept for Python's xml.etree, which reads them all in one run at the end
    // (starting Python is slow): each must parse and hold exactly the expected entries.
    struct Snapshot
    {
        QString label;
        QString path;
        QStringList expected;
    };
    // Filled by keepSnapshot across all test functions and read only by anotherParserAgrees, which
    // relies on running after them.
    QList<Snapshot> m_snapshots;

    void keepSnapshot(const QString &label, const QStringList &expected)
    {
        const QString path =
            m_snapshotDir.filePath(QString::number(m_snapshots.size()) + QStringLiteral(".xml"));
        // QFile::copy does not overwrite, which is why each snapshot gets a fresh numbered name.
        QVERIFY(QFile::copy(configFile(), path));
        m_snapshots.append({label, path, expected});
    }

    static QStringList listed(const QList<CJob> &jobs)
    {
        QStringList lines;
        for (const CJob &job : jobs)
            lines << lineOf(job);
        return lines;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // The file is found beside korvu.ini, not in the working directory.
        QVERIFY(QDir::setCurrent(QDir::tempPath()));
    }

    // Runs before every test function and every data row, so each starts with no config file; the
    // folder itself is left, except where missingFile removes it.
    void init() { QFile::remove(configFile()); }

    void edits_data()
    {
        QTest::addColumn<QStringList>("initial");
        QTest::addColumn<QStringList>("operations"); // "add:", "update:" or "delete:" and a job line
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QByteArray>("wrapped"); // the initial entries inside this element, when not empty

        // Three jobs: a and c share the ECU DME and job name but differ in virtual name, b is the
        // only EGS job.
        const QString a = QStringLiteral("DME|STATUS_BLOCK_LESEN|SET_1|Speed|3;JA;ID;A");
        const QString b = QStringLiteral("EGS|STATUS_MESSWERTBLOCK_LESEN|SET_1|Gear|3;X");
        const QString c = QStringLiteral("DME|STATUS_BLOCK_LESEN|SET_2|Temp|3;JA;ID;T");
        QTest::newRow("add into an empty root")
            << QStringList() << QStringList{"add:" + a} << QStringList{a} << QByteArray();
        // An add goes before the first entry of its ECU, or to the top when the ECU has none:
        // adding a to an empty root gives {a}, then b (EGS, no match) goes first, giving {b, a}.
        QTest::newRow("another ECU goes first")
            << QStringList() << QStringList{"add:" + a, "add:" + b} << QStringList{b, a} << QByteArray();
        // Starting from {b, a}, c's ECU DME first appears at a, so c lands between them: {b, c,
        // a}.
        QTest::newRow("same ECU before its first entry")
            << QStringList{b, a} << QStringList{"add:" + c} << QStringList{b, c, a} << QByteArray();
        // Duplicate adds are not merged; a delete removes every entry matching ECU, job name and
        // virtual name.
        QTest::newRow("added twice, one delete removes both")
            << QStringList{b} << QStringList{"add:" + a, "add:" + a, "delete:" + a} << QStringList{b}
            << QByteArray();
        QTest::newRow("update changes comment and argument in place")
            << QStringList{a, b, c} << QStringList{"update:DME|STATUS_BLOCK_LESEN|SET_1|Fast|3;JA;ID;B"}
            << QStringList{"DME|STATUS_BLOCK_LESEN|SET_1|Fast|3;JA;ID;B", b, c} << QByteArray();
        // Update matches on ECU, job name and virtual name together; a change in any one of them
        // leaves the file as it was and still counts as a successful write.
        QTest::newRow("update with another job name matches nothing")
            << QStringList{a, b} << QStringList{"update:DME|MW_SELECT_LESEN_NORM|SET_1|Fast|0A1B"}
            << QStringList{a, b} << QByteArray();
        QTest::newRow("update with another virtual name matches nothing")
            << QStringList{a, b} << QStringList{"update:DME|STATUS_BLOCK_LESEN|SET_9|Fast|x"}
            << QStringList{a, b} << QByteArray();
        // "dme" against "DME" shows the ECU match is case-sensitive.
        QTest::newRow("delete with another ECU matches nothing")
            << QStringList{a} << QStringList{"delete:dme|STATUS_BLOCK_LESEN|SET_1||"} << QStringList{a}
            << QByteArray();
        const QString oel = QStringLiteral("DME|Öltemp|Ω_SET|Öl|3;Ω");
        // Trace: {a}, two adds give {oel, oel, a}, the update rewrites the matching entries, b
        // goes to the top as a new ECU giving {b, oel, oel, a}, and the delete drops both oel
        // entries, leaving {b, a}.
        QTest::newRow("non-ASCII names add, update and delete")
            << QStringList{a}
            << QStringList{"add:" + oel, "add:" + oel, "update:DME|Öltemp|Ω_SET|Ölwärme|3;Ä", "add:" + b,
                           "delete:DME|Öltemp|Ω_SET||"}
            << QStringList{b, a} << QByteArray();
        QTest::newRow("non-ASCII update in place")
            << QStringList{oel, a} << QStringList{"update:DME|Öltemp|Ω_SET|Ölwärme|3;Ä"}
            << QStringList{"DME|Öltemp|Ω_SET|Ölwärme|3;Ä", a} << QByteArray();
        // With the entries wrapped in <group>, update and delete still find them, so the editor
        // searches below the root's direct children.
        QTest::newRow("entries below another element are changed there")
            << QStringList{a, b}
            << QStringList{"update:EGS|STATUS_MESSWERTBLOCK_LESEN|SET_1|G|5", "delete:" + a}
            << QStringList{"EGS|STATUS_MESSWERTBLOCK_LESEN|SET_1|G|5"} << QByteArray("group");
        // c is placed before the nested a, which it matches by ECU, rather than at the top of the
        // root.
        QTest::newRow("added beside a nested entry of its ECU")
            << QStringList{a} << QStringList{"add:" + c} << QStringList{c, a} << QByteArray("group");
    }

    void edits()
    {
        QFETCH(QStringList, initial);
        QFETCH(QStringList, operations);
        QFETCH(QStringList, expected);
        QFETCH(QByteArray, wrapped);

        QByteArray body = entriesXml(initial);
        if (!wrapped.isEmpty())
            body = "<" + wrapped + ">\n" + body + "</" + wrapped + ">\n";
        QVERIFY(writeConfig(document(body)));

        // A fresh editor per operation means every step reads the file again, so nothing held in
        // memory hides what the previous write produced.
        for (const QString &operation : std::as_const(operations)) {
            const QString kind = operation.section(QLatin1Char(':'), 0, 0);
            const CJob job = jobFromLine(operation.section(QLatin1Char(':'), 1));
            CustomJobsEditor editor;
            bool written = false;
            if (kind == QLatin1String("add"))
                written = editor.addJobAndSave(job);
            else if (kind == QLatin1String("update"))
                written = editor.updateJobAndSave(job);
            else
                written = editor.delJobAndSave(job);
            QVERIFY2(written, qPrintable(operation + QStringLiteral(": ") + editor.lastError()));
            QVERIFY(editor.lastError().isEmpty());

            // The snapshot is labelled with row and operation and expects what our own reader
            // lists at that moment, so Python must agree with it after every step, not just at the
            // end.
            keepSnapshot(QString::fromUtf8(QTest::currentDataTag()) + QStringLiteral(" / ") + operation,
                         listed(CustomJobsEditor().getCustomJobs()));
            const QByteArray content = TestUtil::readFile(configFile());
            // QDom writes the declaration's pseudo-attributes with single quotes.
            QVERIFY(content.startsWith("<?xml version='1.0' encoding='UTF-8'?>"));
            QVERIFY(content.contains(KeptComment));
            QVERIFY(content.contains(KeptElement));
            if (!wrapped.isEmpty())
                QVERIFY(content.contains("<" + wrapped + ">"));
        }

        // The readers list entries in file order, including those inside a wrapping element.
        QCOMPARE(listed(CustomJobsEditor().getCustomJobs()), expected);
        keepSnapshot(QString::fromUtf8(QTest::currentDataTag()), expected);
        // One space per level, the platform's line ends.
        const QByteArray content = TestUtil::readFile(configFile());
        // In an unwrapped file jobname sits at depth two (customjobs, customjob, jobname), hence
        // two spaces; a wrapper adds a level, so the check is skipped then, as it is when no entry
        // is left.
        if (!expected.isEmpty() && wrapped.isEmpty())
            QVERIFY(content.contains("\n  <jobname>") || content.contains("\r\n  <jobname>"));
    }

    // The readers take a customjob's children by position and ignore their names: first job name,
    // second virtual name, third comment, fourth argument.
    void readsByPosition_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("expected"); // job line as the per-ECU reader lists it
        QTest::addColumn<QString>("renames");  // from the per-ECU reader

        // The names are deliberately misleading: <argument> is first, so its text becomes the job
        // name.
        QTest::newRow("other names, other order")
            << QByteArray("<customjob ecu=\"DME\"><argument>JOB</argument><x>V</x><jobname>C</jobname>"
                          "<y>ARG</y></customjob>")
            << "DME|JOB|V|C|ARG" << QString();
        // The comment node is the third child, so the job's comment is empty and <d> as fourth
        // child becomes the argument.
        QTest::newRow("a comment takes a position")
            << QByteArray("<customjob ecu=\"DME\"><a>JOB</a><b>V</b><!-- c --><d>ARG</d></customjob>")
            << "DME|JOB|V||ARG" << QString();
        // The per-ECU reader takes a fifth child as resultRenames, but only when there are exactly
        // five children, as the next row shows.
        QTest::newRow("fifth child gives renames")
            << QByteArray(
                   "<customjob ecu=\"DME\"><a>JOB</a><b>V</b><c>C</c><d>ARG</d><e>A=B;C=D</e></customjob>")
            << "DME|JOB|V|C|ARG"
            << "A=B;C=D";
        QTest::newRow("six children give none")
            << QByteArray(
                   "<customjob ecu=\"DME\"><a>JOB</a><b>V</b><c>C</c><d>ARG</d><e>A=B</e><f/></customjob>")
            << "DME|JOB|V|C|ARG" << QString();
        QTest::newRow("fewer children read as empty")
            << QByteArray("<customjob ecu=\"DME\"><a>JOB</a></customjob>") << "DME|JOB|||" << QString();
        // Leading and trailing blanks in child texts reach the job as they are.
        QTest::newRow("texts are not trimmed")
            << QByteArray("<customjob ecu=\"DME\"><a> JOB </a><b>V</b><c>C</c><d> 3;X</d></customjob>")
            << "DME| JOB |V|C| 3;X" << QString();
    }

    void readsByPosition()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, expected);
        QFETCH(QString, renames);
        // An EGS entry follows, so the per-ECU read must filter it out while the full read lists
        // it second.
        QVERIFY(writeConfig(document(entry + "\n" + entryXml(QStringLiteral("EGS|J|V|C|A")))));

        const QList<CJob> jobs = CustomJobsEditor().getCustomJobs(QStringLiteral("DME"));
        QCOMPARE(listed(jobs), QStringList{expected});
        // The per-ECU reader copies the comment into title; the full reader leaves both title and
        // resultRenames empty, as checked below.
        QCOMPARE(jobs.first().title, jobs.first().comment);
        QCOMPARE(QString::fromUtf8(jobs.first().resultRenames), renames);

        const QList<CJob> all = CustomJobsEditor().getCustomJobs();
        QCOMPARE(listed(all), (QStringList{expected, QStringLiteral("EGS|J|V|C|A")}));
        QVERIFY(all.first().resultRenames.isEmpty());
        QVERIFY(all.first().title.isEmpty());
    }

    void readerEdges()
    {
        // "|K|W||" writes ecu="" and the last entry has no ecu attribute at all; both are read as
        // an empty ECU.
        QVERIFY(writeConfig(document(entriesXml({"DME|J|V|C|A", "|K|W||", "EGS|Ω|Ö|ü|ä"}) +
                                     "<customjob><a>L</a></customjob>\n")));
        // An ECU with no entries yields an empty list, not an error.
        QCOMPARE(CustomJobsEditor().getCustomJobs(QStringLiteral("GW")), QList<CJob>());
        // An empty QString selects the two entries with an empty or missing ECU, so it is not the
        // same call as getCustomJobs() with no argument, which lists all four.
        QCOMPARE(listed(CustomJobsEditor().getCustomJobs(QString())), (QStringList{"|K|W||", "|L|||"}));
        QCOMPARE(listed(CustomJobsEditor().getCustomJobs()).at(2), QStringLiteral("EGS|Ω|Ö|ü|ä"));
        QCOMPARE(listed(CustomJobsEditor().getCustomJobs(QStringLiteral("EGS"))), QStringList{"EGS|Ω|Ö|ü|ä"});

        // What parsed before an XML error is still listed.
        QVERIFY(writeConfig(Declaration + "<customjobs>\n" + entryXml("DME|J|V|C|A") +
                            "<customjob ecu=\"DME\">\n"));
        // The file ends inside an unclosed customjob, yet the complete entry before it is still
        // returned first.
        QCOMPARE(listed(CustomJobsEditor().getCustomJobs(QStringLiteral("DME"))).value(0),
                 QStringLiteral("DME|J|V|C|A"));

        QFile::remove(configFile());
        LogCapture log("customjobseditor");
        QVERIFY(CustomJobsEditor().getCustomJobs(QStringLiteral("DME")).isEmpty());
        QVERIFY(CustomJobsEditor().getCustomJobs().isEmpty());
        // Each of the two reader calls logs the missing file once, hence two matches.
        QCOMPARE(log.matching(QStringLiteral("customjobs config:config/customjobs.xml not found!")).size(),
                 2);
    }

    void missingFile()
    {
        // Removes the folder as well as the file, so the create path must also make the folder.
        QDir(m_dir.filePath(QStringLiteral("config"))).removeRecursively();
        const CJob job = jobFromLine(QStringLiteral("DME|STATUS_BLOCK_LESEN|SET_1|C|3;JA;ID"));
        {
            LogCapture log("customjobseditor");
            CustomJobsEditor editor;
            // Update and delete on a missing file fail, log under "customjobfile:" (the readers
            // use "customjobs config:"), and create nothing.
            QVERIFY(!editor.updateJobAndSave(job));
            QVERIFY(!editor.lastError().isEmpty());
            QVERIFY(!CustomJobsEditor().delJobAndSave(job));
            QCOMPARE(log.matching(QStringLiteral("customjobfile:config/customjobs.xml not found!")).size(),
                     2);
            QVERIFY(!QFile::exists(configFile()));
        }
        {
            // Reading without a file is the normal first start: nothing at WARN or above.
            LogCapture warnings("customjobseditor", log4cplus::WARN_LOG_LEVEL);
            for (int i = 0; i < 3; ++i) {
                QVERIFY(CustomJobsEditor().getCustomJobs(QStringLiteral("DME")).isEmpty());
                QVERIFY(CustomJobsEditor().getCustomJobs().isEmpty());
            }
            QCOMPARE(warnings.messages(), QStringList());
        }
        // Add is the one change that starts a new file, creating the config folder on the way.
        QVERIFY(CustomJobsEditor().addJobAndSave(job));
        QVERIFY(TestUtil::readFile(configFile()).contains("<customjobs>"));
        keepSnapshot(QStringLiteral("created"), QStringList{lineOf(job)});
    }

    void failedWritesKeepTheFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("logged");
        QTest::newRow("malformed") << "malformed"
                                   << "line 4, column";
        QTest::newRow("read-only file") << "readonly"
                                        << "Can't open customjobs.xml";
        QTest::newRow("unwritable folder") << "folder"
                                           << "Can't open customjobs.xml";
    }

    void failedWritesKeepTheFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, logged);
        const QString folder = m_dir.filePath(QStringLiteral("config"));
        QByteArray content = document(entriesXml({"DME|J|V|C|A", "EGS|K|W|D|B"}));
        if (kind == QLatin1String("malformed"))
            content = Declaration + "<customjobs>\n" + entryXml("DME|J|V|C|A") +
                      "<customjob ecu=\"DME\"></bad>\n" + entryXml("EGS|K|W|D|B") + "</customjobs>\n";
        QVERIFY(writeConfig(content));

        // 0755; readable below is 0444.
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::ExeOther;
        const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        // The guard runs however the function leaves, including a failed QVERIFY, so later tests
        // can write the file and m_dir can be removed afterwards.
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(folder, open);
            QFile::setPermissions(configFile(), readable | QFile::WriteOwner);
            QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        std::unique_ptr<AsNobody> nobody;
        if (kind == QLatin1String("readonly")) {
            QVERIFY(QFile::setPermissions(configFile(), readable));
        } else if (kind == QLatin1String("folder")) {
            // m_dir and config are given search permission for group and others, and config loses
            // only its owner write bit.
            QVERIFY(QFile::setPermissions(m_dir.path(), open));
            QVERIFY(QFile::setPermissions(folder, open & ~QFile::WriteOwner));
            // Held only across the three write calls below and reset before the file is read back.
            nobody = std::make_unique<AsNobody>();
        }

        const CJob a = jobFromLine(QStringLiteral("DME|J|V|New|X"));
        LogCapture log("customjobseditor");
        CustomJobsEditor editor;
        // All three calls fail and each logs once, which is why three matches are expected below.
        QVERIFY(!editor.addJobAndSave(a));
        QVERIFY(!editor.lastError().isEmpty());
        QVERIFY(!editor.updateJobAndSave(a));
        QVERIFY(!editor.delJobAndSave(a));
        nobody.reset();
        // Compared byte for byte, so even reformatting of the untouched file counts as a change.
        QCOMPARE(TestUtil::readFile(configFile()), content);
        QCOMPARE(log.matching(logged).size(), 3);
        // No second file is left in the folder after the failed writes.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"customjobs.xml"});
    }

    // Text an XML file cannot hold, and a file larger than the readers take, are refused before
    // anything is written: the earlier jobs stay listed and the next change still works.
    void refusedJobsKeepTheFile_data()
    {
        QTest::addColumn<QStringList>("changes"); // job lines, "update:" before an update
        // Rows with saved 0 expect a refusal of the first change; the size row expects the first
        // two to be written and the third refused.
        QTest::addColumn<int>("saved");           // the first this many succeed, the rest are refused
        QTest::addColumn<QString>("error");
        // "@" stands for a character that is awkward in a literal.
        const auto with = [](const char *line, char32_t c) {
            // fromUcs4 would take a leading U+FEFF for a byte order mark and drop it.
            const QString ch = c > 0xFFFF ? QString::fromUcs4(&c, 1) : QString(QChar(char16_t(c)));
            // '@' is replaced by the chosen code point; values above 0xFFFF need a surrogate pair,
            // which fromUcs4 builds.
            return QString::fromUtf8(line).replace(QLatin1Char('@'), ch);
        };
        // 2,000,000 characters of 'x' are 2,000,000 bytes: two such comments come to about 3.8 MB,
        // under 4 MB (4,194,304 bytes), while a third makes about 6,000,000 bytes, reported as 5.7
        // MB.
        const QString big(2'000'000, QLatin1Char('x'));
        // Positions count from 1 in characters: "a\x01b" puts U+0001 at character 2.
        QTest::newRow("control character in the comment")
            << QStringList{with("DME|J3|V3|a@b|", 0x01)} << 0
            << "comment holds U+0001 at character 2, which an XML file cannot hold; nothing was changed";
        QTest::newRow("NUL in the argument")
            << QStringList{with("DME|J3|V3|c|3;@;1", 0x00)} << 0
            << "argument holds U+0000 at character 3, which an XML file cannot hold; nothing was changed";
        QTest::newRow("escape in the ECU name")
            << QStringList{with("D@ME|J3|V3|c|", 0x1B)} << 0
            << "ECU name holds U+001B at character 2, which an XML file cannot hold; nothing was changed";
        // The umlaut counts as one character although it is two bytes in UTF-8, so U+FFFF is at
        // character 2.
        QTest::newRow("non-character in the virtual name after an umlaut")
            << QStringList{with("DME|J3|\xc3\xa4@|c|", 0xFFFF)} << 0
            << "virtual name holds U+FFFF at character 2, which an XML file cannot hold; nothing was changed";
        // "tab\tok" is six characters, so U+0007 is the seventh; the tab before it is accepted.
        QTest::newRow("control character in an update")
            << QStringList{with("update:DME|J1|V1|tab\tok@|", 0x07)} << 0
            << "comment holds U+0007 at character 7, which an XML file cannot hold; nothing was changed";
        QTest::newRow("comments past the size cap")
            << QStringList{"DME|J3|V3|" + big + "|", "DME|J4|V4|" + big + "|", "DME|J5|V5|" + big + "|"} << 2
            << "config/customjobs.xml would be 5.7 MB, more than the 4 MB that is read back; nothing was "
               "changed";
        // The readers drop a text of white space alone and a leading byte order mark.
        const QString blanksOnly = QStringLiteral(", white space only, which reads back as an empty text; "
                                                  "nothing was changed");
        const QString mark =
            QStringLiteral(", a byte order mark, which is dropped on reading back; nothing was changed");
        // Three spaces form a comment of white space alone, which would read back empty, so it is
        // refused at character 1.
        QTest::newRow("blanks as the comment")
            << QStringList{"DME|J3|V3|   |"} << 0 << "comment holds U+0020 at character 1" + blanksOnly;
        QTest::newRow("tab and line breaks as the argument of an update")
            << QStringList{"update:DME|J1|V1|c|\t\r\n"} << 0
            << "argument holds U+0009 at character 1" + blanksOnly;
        // U+3000 counts as white space just like an ASCII space.
        QTest::newRow("ideographic space as the comment")
            << QStringList{with("DME|J3|V3|@|", 0x3000)} << 0
            << "comment holds U+3000 at character 1" + blanksOnly;
        QTest::newRow("byte order mark before the comment")
            << QStringList{with("DME|J3|V3|@note|", 0xFEFF)} << 0
            << "comment holds U+FEFF at character 1" + mark;
        QTest::newRow("byte order mark as the argument") << QStringList{with("DME|J3|V3|c|@", 0xFEFF)} << 0
                                                         << "argument holds U+FEFF at character 1" + mark;
        // An attribute keeps its blanks.
        QTest::newRow("blanks as the ECU name") << QStringList{"  |J3|V3|c|"} << 1 << QString();
        // Blanks around real text, a mark that is not leading and a carriage return are all kept,
        // so this one change is written.
        QTest::newRow("blanks around, a mark inside, a carriage return")
            << QStringList{with("DME|J3|V3| note\r\n @ x | 1 ", 0xFEFF)} << 1 << QString();
        // Ordinary non-ASCII text, a tab, a line break and a character above U+FFFF are written;
        // the second entry updates the seeded J1 job.
        QTest::newRow("umlauts, emoji, tab and line break")
            << QStringList{QString::fromUtf8("DME|J3|V\xc3\xa4|Drehzahl \xc3\xbc"
                                             "ber\tLeerlauf\n\xc3\x9f|\xc3\x84"),
                           with("update:DME|J1|V1|@ ok|", 0x1F697)}
            << 2 << QString();
    }

    void refusedJobsKeepTheFile()
    {
        QFETCH(QStringList, changes);
        QFETCH(int, saved);
        QFETCH(QString, error);
        CustomJobsEditor editor;
        // Two seeded jobs give a file to compare against: DME J1 is added first, then EGS J2 goes
        // above it as a new ECU, giving {EGS J2, DME J1}.
        QVERIFY(editor.addJobAndSave(jobFromLine(QStringLiteral("DME|J1|V1|first|1"))));
        QVERIFY(editor.addJobAndSave(jobFromLine(QStringLiteral("EGS|J2|V2|second|2"))));
        QStringList expected = listed(CustomJobsEditor().getCustomJobs());
        for (int i = 0; i < changes.size(); ++i) {
            // Read before each change so a refusal can be checked to leave the bytes as they were.
            const QByteArray before = TestUtil::readFile(configFile());
            QString line = changes.at(i);
            const bool update = line.startsWith(QLatin1String("update:"));
            if (update)
                line = line.mid(7);
            const CJob job = jobFromLine(line);
            const bool written = update ? editor.updateJobAndSave(job) : editor.addJobAndSave(job);
            QCOMPARE(written, i < saved);
            if (written) {
                QCOMPARE(editor.lastError(), QString());
                // The trailing '|' keeps a prefix match from seeing "DME" in an ECU such as
                // "DMEX", and handles the blank ECU "  |" too.
                const QString ecu = line.section(QLatin1Char('|'), 0, 0) + QLatin1Char('|');
                if (update) {
                    // Only one seeded DME J1 exists, so the regular expression finds the single
                    // row the update rewrites.
                    expected.replace(expected.indexOf(QRegularExpression(QStringLiteral("DME\\|J1\\|.*"))),
                                     line);
                } else {
                    // Before the first job of its ECU, else before the first job at all.
                    qsizetype at = 0;
                    while (at < expected.size() && !expected.at(at).startsWith(ecu))
                        ++at;
                    // Mirrors the editor's placement: adding DME J3 to {EGS J2, DME J1} stops at
                    // index 1 and gives {EGS J2, DME J3, DME J1}; an unseen ECU goes to index 0.
                    expected.insert(at == expected.size() ? 0 : at, line);
                }
            } else {
                QCOMPARE(editor.lastError(), error);
                // refusedJob() marks a change refused before writing, as opposed to a write that
                // failed.
                QVERIFY(editor.refusedJob());
                QCOMPARE(TestUtil::readFile(configFile()), before);
            }
            const QStringList now = listed(CustomJobsEditor().getCustomJobs());
            // Sizes go through QCOMPARE but the lists only through QVERIFY, which does not print
            // both sides, lines of 2,000,000 characters included.
            QCOMPARE(now.size(), expected.size());
            QVERIFY(now == expected);
        }
        // The file still takes changes.
        QVERIFY2(editor.delJobAndSave(jobFromLine(QStringLiteral("EGS|J2|V2||"))),
                 qPrintable(editor.lastError()));
        QCOMPARE(CustomJobsEditor().getCustomJobs(QStringLiteral("EGS")).size(), 0);
        // With every change refused, only the seeded DME job may remain.
        if (saved == 0)
            QCOMPARE(listed(CustomJobsEditor().getCustomJobs()), QStringList{"DME|J1|V1|first|1"});
    }

    // Custom jobs nested in an entry's children are jobs of their own: updating the outer entry
    // keeps them, and they can be updated themselves.
    void nestedJobsSurviveAnUpdate()
    {
        const QByteArray inner = entryXml("GW|IN|VI|inner|1");
        const QByteArray outer = "<customjob ecu=\"DME\"><jobname>J</jobname><virtualname>V</virtualname>"
                                 "<comment>C<sub>" +
                                 inner +
                                 "</sub></comment><argument>A</argument><renames>X=Y</renames></customjob>\n";
        // The inner GW entry sits inside the outer entry's comment, so the file lists four jobs in
        // document order: EGS, outer DME, inner GW, DME L.
        QVERIFY(writeConfig(document(entryXml("EGS|K|W|D|B") + outer + entryXml("DME|L|U|E|F"))));
        const QStringList before = listed(CustomJobsEditor().getCustomJobs());
        QCOMPARE(before.size(), 4);

        CustomJobsEditor editor;
        // Updating the outer entry rewrites its children by position but keeps the nested entry,
        // which still lists right after it.
        QVERIFY2(editor.updateJobAndSave(jobFromLine("DME|J|V|Changed|Z")), qPrintable(editor.lastError()));
        QCOMPARE(listed(CustomJobsEditor().getCustomJobs()),
                 QStringList({"EGS|K|W|D|B", "DME|J|V|Changed|Z", "GW|IN|VI|inner|1", "DME|L|U|E|F"}));
        // The hand-written fifth child stays with its entry.
        QCOMPARE(QString::fromUtf8(CustomJobsEditor().getCustomJobs("DME").value(0).resultRenames),
                 QStringLiteral("X=Y"));
        // The nested entry is matched and updated on its own by ECU, job name and virtual name.
        QVERIFY(CustomJobsEditor().updateJobAndSave(jobFromLine("GW|IN|VI|again|2")));
        QCOMPARE(listed(CustomJobsEditor().getCustomJobs("GW")), QStringList{"GW|IN|VI|again|2"});
        // The outer entry's expected line carries its renames as a sixth field, as the lines
        // listed from the Python side are compared with it.
        keepSnapshot(QStringLiteral("nested"),
                     {"EGS|K|W|D|B", "DME|J|V|Changed|Z|X=Y", "GW|IN|VI|again|2", "DME|L|U|E|F"});
    }

    // Deep nesting is refused by a linear scan before Qt's DOM (quadratic in depth, recursive
    // when it writes) sees it: readers list nothing, writers change nothing.
    void deepNestingIsRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray head = Declaration + "<customjobs>\n" + entryXml("DME|J|V|C|A");
        // Each row far exceeds the 64 levels the editor accepts; the unclosed row checks the scan
        // also stops on a file that never closes its elements.
        QTest::newRow("5,000 levels") << head + QByteArray("<a>").repeated(5000) +
                                             QByteArray("</a>").repeated(5000) + "</customjobs>\n";
        QTest::newRow("100,000 levels, unclosed") << head + QByteArray("<a>").repeated(100000);
        // 4,200 unclosed <b> elements inside a job name show the depth limit applies within an
        // entry too.
        QTest::newRow("inside an entry") << Declaration + "<customjobs><customjob ecu=\"DME\"><jobname>" +
                                                QByteArray("<b>").repeated(4200) +
                                                "</jobname></customjob></customjobs>";
    }
    void deepNestingIsRefused()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeConfig(content));
        LogCapture log("customjobseditor");
        // The readers return nothing at all here, unlike a truncated file, where earlier entries
        // are still listed.
        QVERIFY(CustomJobsEditor().getCustomJobs(QStringLiteral("DME")).isEmpty());
        QVERIFY(CustomJobsEditor().getCustomJobs().isEmpty());
        CustomJobsEditor editor;
        QVERIFY(!editor.addJobAndSave(jobFromLine("DME|J|V|New|X")));
        QVERIFY2(editor.lastError().contains("nested deeper than 64 levels"), qPrintable(editor.lastError()));
        QVERIFY(!editor.updateJobAndSave(jobFromLine("DME|J|V|New|X")));
        QVERIFY(!editor.delJobAndSave(jobFromLine("DME|J|V|C|A")));
        QCOMPARE(TestUtil::readFile(configFile()), content);
        // Two reads and three writes each log the depth refusal once, five in all.
        QCOMPARE(log.matching(QStringLiteral("nested deeper than 64 levels")).size(), 5);
    }

    void concurrentWritersKeepEveryJob()
    {
        QVERIFY(writeConfig(document(QByteArray())));
        // 200 adds per thread means 400 entries in all; any write lost to the other thread leaves
        // fewer.
        constexpr int PerThread = 200;
        const auto adder = [](const QByteArray &ecu) {
            return QThread::create([ecu] {
                for (int i = 0; i < PerThread; ++i) {
                    // Virtual names SET_0 to SET_199 are unique within each ECU, so every add
                    // creates an entry of its own and duplicates cannot hide a loss.
                    CJob job(ecu, "STATUS_BLOCK_LESEN");
                    job.virtualName = "SET_" + QByteArray::number(i);
                    // A fresh editor per add means each one reads the file again, while the other
                    // thread may be writing it.
                    CustomJobsEditor().addJobAndSave(job);
                }
            });
        };
        std::unique_ptr<QThread> first(adder("DME"));
        std::unique_ptr<QThread> second(adder("EGS"));
        first->start();
        second->start();
        // Sixty seconds per thread; a timeout fails the test instead of hanging it.
        QVERIFY(first->wait(60000));
        QVERIFY(second->wait(60000));

        const QStringList entries = listed(CustomJobsEditor().getCustomJobs());
        QCOMPARE(entries.size(), 2 * PerThread);
        keepSnapshot(QStringLiteral("concurrent"), entries);
        QCOMPARE(CustomJobsEditor().getCustomJobs(QStringLiteral("DME")).size(), PerThread);
        QCOMPARE(CustomJobsEditor().getCustomJobs(QStringLiteral("EGS")).size(), PerThread);
    }

    void updateKeepsHandWrittenRenames()
    {
        QVERIFY(writeConfig(
            document("<customjob ecu=\"DME\"><jobname>J</jobname><virtualname>V</virtualname>"
                     "<comment>C</comment><argument>A</argument><renames>X=Y</renames></customjob>")));
        // The update rewrites the four positional children and keeps the hand-written fifth child.
        QVERIFY(CustomJobsEditor().updateJobAndSave(jobFromLine(QStringLiteral("DME|J|V|C2|B"))));
        const QList<CJob> jobs = CustomJobsEditor().getCustomJobs(QStringLiteral("DME"));
        QCOMPARE(listed(jobs), QStringList{"DME|J|V|C2|B"});
        QCOMPARE(jobs.first().resultRenames, QByteArray("X=Y"));
    }

    // Last: every kept file, read by another parser.
    void anotherParserAgrees()
    {
        // An empty list would mean no test function left a snapshot, and the check below would
        // then prove nothing.
        QVERIFY(!m_snapshots.isEmpty());
        QStringList paths;
        for (const Snapshot &snapshot : std::as_const(m_snapshots))
            paths << snapshot.path;
        QString error;
        // One run of Python for every path, returning the job lines it reads from each file, keyed
        // by path; on failure the error text is set.
        const QHash<QString, QStringList> parsed = CustomJobsFile::parsedByPython(paths, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const Snapshot &snapshot : std::as_const(m_snapshots)) {
            // A path missing from the result passes only when nothing was expected; value() then
            // gives an empty list, so the QCOMPARE after it holds as well.
            QVERIFY2(parsed.contains(snapshot.path) || snapshot.expected.isEmpty(),
                     qPrintable(snapshot.label));
            QCOMPARE(parsed.value(snapshot.path), snapshot.expected);
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCustomJobsEditor)
#include "tst_customjobseditor.moc"
