// Seeded fuzz of the two custom files. Custom jobs: a file that is not well-formed XML (or nested
// too deep) is never rewritten, and an add, update or delete keeps every other entry in order; a
// comment of random bytes is either refused, leaving the file as it was, or written readably.
// Custom expressions: the run-time reader, the window's model and the evaluation of what they
// read never crash, and && and || answer the same for a constant as for a variable. Also run
// under AddressSanitizer and UndefinedBehaviorSanitizer (tst_customfilesfuzz_asan).
#include "filemutator.h"

#include "base/appsettings.h"
#include "base/xmlguard.h"
#include "custom/customexpressionseditor.h"
#include "custom/customexpressionsmodel.h"
#include "custom/customjobseditor.h"
#include "custom/expressionevaluator.h"
#include "jobs/cjob.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>

namespace {

// Two entries of the jobs file in the form the editor reads: the ECU as an attribute, the rest as
// child elements; Entry2 also carries renames.
const QByteArray Entry1 =
    "<customjob ecu=\"DME\"><jobname>STATUS_BLOCK_LESEN</jobname><virtualname>SET_1</virtualname>"
    "<comment>Block 1</comment><argument>3;JA;ID</argument></customjob>\n";
const QByteArray Entry2 =
    "<customjob ecu=\"EGS\"><jobname>J</jobname><virtualname>V</virtualname><comment>C</comment>"
    "<argument>A</argument><renames>X=Y</renames></customjob>\n";

// Seed 0 has a declaration, a comment, a settings element and Entry1 twice; seed 1 nests an entry
// in a group, has an entry with only a job name, and puts Entry1's markup inside a comment
// element; seed 2 is an empty root.
const QList<QByteArray> JobSeeds = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<customjobs>\n<!-- kept -->\n<settings keep=\"1\"/>\n" +
        Entry1 + Entry2 + Entry1 + "</customjobs>\n",
    "<customjobs><group>" + Entry2 +
        "</group><customjob ecu=\"GW\"><!--c--><jobname>K</jobname></customjob>" +
        "<customjob ecu=\"DME\"><jobname>J</jobname><virtualname>V</virtualname><comment>x" + Entry1 +
        "</comment><argument>A</argument></customjob></customjobs>",
    "<customjobs/>",
};

// Seed 0 is well-formed with a logic formula; seed 1 adds a comment child, swaps the ECU and job
// elements, reorders the result children and uses an unbalanced "A[", a division by zero and
// sqrt(-1).
const QList<QByteArray> ExpressionSeeds = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<customexpressions>\n  <customexpression>\n    "
    "<ecu>DME</ecu>\n"
    "    <job>STATUS</job>\n    "
    "<result><resultname>SUM</resultname><expression>A+B*2</expression><unit>bar</unit>"
    "</result>\n    <result><resultname>LOGIC</resultname><expression>1e10 &amp;&amp; A || 0.5</expression>"
    "<unit/></result>\n  </customexpression>\n</customexpressions>\n",
    "<x><customexpression><!--c--><ecu>DME</ecu><job>STATUS</job><result><resultname>R</resultname>"
    "<expression>(A1 &gt; 2) ? A1/0 : sqrt(-1)</expression></result></customexpression>"
    "<customexpression><job>STATUS</job><ecu>DME</ecu><result><unit>u</unit><expression>A[</expression>"
    "<resultname>Q</resultname></result></customexpression></x>",
};

// The test's own judgement of whether a file must be accepted: well-formed, with at least one
// element, no DOCTYPE after the root element, and no more than 64 levels of elements.
bool usable(const QByteArray &bytes)
{
    QXmlStreamReader xml(bytes);
    int depth = 0;
    bool root = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            root = true;
            if (++depth > 64)
                return false;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::DTD && root) {
            return false; // the stream reader takes a DOCTYPE anywhere, XML only before the root
        }
    }
    return root && !xml.hasError();
}

// Entries are the same job when ECU, job name and virtual name agree; comment and argument are not
// compared.
bool sameJob(const CJob &a, const CJob &b)
{
    return a.ecu == b.ecu && a.jobName == b.jobName && a.virtualName == b.virtualName;
}

// The ECUs of the entries that do not match the job, in file order.
QList<QByteArray> othersOf(const QList<CJob> &jobs, const CJob &job)
{
    QList<QByteArray> out;
    for (const CJob &j : jobs)
        if (!sameJob(j, job))
            out.append(j.ecu);
    return out;
}

} // namespace

class TestCustomFilesFuzz : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
    // True only when the file opened and every byte was written.
    static bool put(const QString &file, const QByteArray &bytes)
    {
        QFile f(file);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
    // An unreadable file gives "<missing>", which never equals the bytes that were written.
    static QByteArray get(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private slots:
    // The editors read their files from config/ below the settings directory, so the directory
    // must exist before the first round.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("config"))));
    }

    void customJobs_data()
    {
        QTest::addColumn<int>("seed");
        for (int i = 0; i < JobSeeds.size(); ++i)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(i))) << i;
    }
    void customJobs()
    {
        QFETCH(int, seed);
        // Each data row seeds its own fixed stream, so a failing round repeats on the next run.
        FileMutator fuzz(quint32(seed) * 40503u + 7u);
        const QString file = path("config/customjobs.xml");
        const int cases = FileMutator::cases(400);
        for (int round = 0; round < cases; ++round) {
            const QByteArray bytes = fuzz.mutate(JobSeeds.at(seed), JobSeeds);
            QVERIFY(put(file, bytes));
            // The ECU-filtered read is called only to run it on the mutated file; its result is
            // not checked.
            const QList<CJob> before = CustomJobsEditor().getCustomJobs();
            CustomJobsEditor().getCustomJobs(QStringLiteral("DME"));
            const bool ok = usable(bytes);

            CJob job;
            // Either an existing entry of the file, so that update and delete hit something, or a
            // new key under DME or NEW.
            if (!before.isEmpty() && !fuzz.chance(4))
                job = before.at(fuzz.below(int(before.size())));
            else
                job = CJob(fuzz.chance(2) ? "DME" : "NEW", "J");
            job.comment = "changed";
            if (fuzz.chance(3)) {
                // Random bytes: control characters, broken UTF-8, non-characters.
                job.comment.clear();
                // One to twelve bytes; the three-byte sequence is one of the non-characters named
                // above.
                for (int n = 1 + fuzz.below(12); n > 0; --n)
                    job.comment +=
                        fuzz.chance(4) ? QByteArray("\xef\xbf\xbe") : QByteArray(1, char(fuzz.below(256)));
            }
            // The round number as argument makes each round's entry differ from those of earlier
            // rounds.
            job.argument = QByteArray::number(round);
            const int operation = fuzz.below(3);
            // Delete reads only the names.
            const bool badText = operation != 2 && !CustomJobsEditor::jobTextProblem(job).isEmpty();
            CustomJobsEditor editor;
            const bool written = operation == 0   ? editor.addJobAndSave(job)
                                 : operation == 1 ? editor.updateJobAndSave(job)
                                                  : editor.delJobAndSave(job);
            // A refused file or comment: nothing written, an error text set, and the file byte for
            // byte as it was.
            if (!ok || badText) {
                QVERIFY(!written);
                QVERIFY(!editor.lastError().isEmpty());
                QCOMPARE(get(file), bytes);
                continue;
            }
            QVERIFY2(written, qPrintable(editor.lastError() + QLatin1Char('\n') +
                                         QString::fromLatin1(bytes.toPercentEncoding("<>/=\"' !:;&?-\n"))));
            const QByteArray now = get(file);
            QVERIFY(usable(now));
            const QList<CJob> after = CustomJobsEditor().getCustomJobs();
            // Add gives one entry more; for every operation, the ECUs of the other entries keep
            // their order, and after a delete no matching entry remains.
            if (operation == 0) {
                QCOMPARE(after.size(), before.size() + 1);
                QCOMPARE(othersOf(after, job), othersOf(before, job));
            } else {
                QCOMPARE(othersOf(after, job), othersOf(before, job));
                qsizetype matching = 0;
                for (const CJob &j : after)
                    matching += sameJob(j, job) ? 1 : 0;
                if (operation == 2)
                    QCOMPARE(matching, qsizetype(0));
            }
        }
    }

    void expressions_data()
    {
        QTest::addColumn<int>("seed");
        for (int i = 0; i < ExpressionSeeds.size(); ++i)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(i))) << i;
    }
    void expressions()
    {
        QFETCH(int, seed);
        // A different multiplier from customJobs, so the expression rounds follow a stream of
        // their own.
        FileMutator fuzz(quint32(seed) * 9973u + 13u);
        const QString file = path("config/customexpressions.xml");
        const int cases = FileMutator::cases(300);
        for (int round = 0; round < cases; ++round) {
            const QByteArray bytes = fuzz.mutate(ExpressionSeeds.at(seed), ExpressionSeeds);
            QVERIFY(put(file, bytes));
            const bool ok = usable(bytes);

            CustomExpressionsModel model;
            model.loadFromFile(QString());
            // An unusable file leaves the model empty and with an error text.
            if (!ok) {
                QCOMPARE(model.rowCount(), 0);
                QVERIFY(!model.errorText().isEmpty());
            }
            // Tooltips of every cell are built only to run that code; their values are not
            // checked.
            for (int r = 0; r < model.rowCount(); ++r)
                for (int c = 0; c < model.columnCount(); ++c)
                    model.data(model.index(r, c), Qt::ToolTipRole);

            CustomExpressionsEditor editor;
            editor.loadConfig();
            // Three runs on one editor, each with a random subset of names, some with brackets or
            // a space, and values that are either 1e300 or between about -143 and 142.
            for (int run = 0; run < 3; ++run) {
                CJob job("DME", "STATUS");
                for (const char *name : {"A", "B", "A[1]", "[]", "B C"}) {
                    if (fuzz.chance(3))
                        continue;
                    CJobResult r;
                    r.name = name;
                    r.format = 8;
                    r.realValue = fuzz.chance(5) ? 1e300 : double(fuzz.below(2000) - 1000) / 7.0;
                    job.addResult(r);
                }
                const int own = job.resultCount();
                editor.applyExpressions(job);
                // Applying formulas only appends results, so the job never has fewer than its own.
                QVERIFY(job.resultCount() >= own);
            }
        }
    }

    // For && and ||, a constant operand answers as a variable holding the same value would.
    void logicalOperators()
    {
        FileMutator fuzz(99);
        // Signed zeros, fractions, values beyond the int range such as 3e9 and 2147483648, 1e300
        // and NaN.
        const QList<double> values = {0.0,   -0.0, 0.5,   -0.25,  1.0,          1e10,
                                      -1e10, 3e9,  1e300, -1e300, 2147483648.0, std::nan("")};
        const int cases = FileMutator::cases(2000);
        for (int round = 0; round < cases; ++round) {
            const double x = fuzz.pick(values);
            const double y = fuzz.pick(values);
            const QString op = fuzz.chance(2) ? QStringLiteral("&&") : QStringLiteral("||");
            // NaN has no literal, so it is written as (0/0); other values use 17 significant
            // digits so that the constant reads back as the same double.
            const auto number = [](double v) {
                return std::isnan(v) ? QStringLiteral("(0/0)") : QStringLiteral("(%1)").arg(v, 0, 'g', 17);
            };
            ExpressionEvaluator evaluator;
            const CJob key("E", "J");
            // The same operation twice: C on constants, V on the variables X and Y, bound to x and
            // y below.
            QVERIFY(evaluator.addExpression(key, "C", {}, number(x) + op + number(y)));
            QVERIFY(evaluator.addExpression(key, "V", {}, "X" + op + "Y"));
            CJob job("E", "J");
            CJobResult a;
            a.name = "X";
            a.realValue = x;
            CJobResult b;
            b.name = "Y";
            b.realValue = y;
            job.addResult(a);
            job.addResult(b);
            // evaluateForJob returns the later expression first, so V comes at 0 and C at 1.
            const QList<CompiledExpression *> evaluated = evaluator.evaluateForJob(job);
            QCOMPARE(evaluated.size(), 2);
            // A count still of 2 shows that neither expression added an error result.
            QCOMPARE(job.resultCount(), 2); // no errors
            const double variable = evaluated.at(0)->value;
            const double constant = evaluated.at(1)->value;
            QVERIFY2(variable == constant,
                     qPrintable(number(x) + op + number(y) +
                                QStringLiteral(": %1 vs %2").arg(constant).arg(variable)));
        }
    }
};

QTEST_GUILESS_MAIN(TestCustomFilesFuzz)
#include "tst_customfilesfuzz.moc"
