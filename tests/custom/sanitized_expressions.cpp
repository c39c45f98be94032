// Built twice, with ThreadSanitizer and with AddressSanitizer: jobs evaluated while the file
// is still being read, and results that are there in one run and gone in the next.
#include "base/appsettings.h"
#include "custom/customexpressionseditor.h"
#include "expressionsfile.h"
#include "jobs/cjob.h"

#include <QFuture>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <thread>

class TestSanitizedExpressions : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    static CJob job(int resultCount, double scale = 1.0)
    {
        CJob j("DME", "STATUS");
        for (int i = 0; i < resultCount; ++i) {
            CJobResult r;
            r.name = "R" + QByteArray::number(i);
            r.format = FormatReal;
            r.realValue = i * scale;
            j.addResult(r);
        }
        return j;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
    }

    // A job evaluated during the load sees none or all of its formulas.
    void jobsRunDuringTheLoad()
    {
        QByteArray body;
        for (int g = 0; g < 400; ++g)
            body += ExpressionsFile::group("ECU" + QByteArray::number(g), "STATUS",
                                           {{"X", "R1+1", ""}, {"Y", "R2*2", ""}});
        body += ExpressionsFile::group("DME", "STATUS", {{"SUM", "R1+R2", ""}, {"DIFF", "R2-R1", ""}});
        QVERIFY(ExpressionsFile::write(m_dir.path(), body));

        CustomExpressionsEditor editor;
        std::atomic<bool> loaded{false};
        int withNone = 0;
        int withAll = 0;
        int other = 0;
        std::thread runner([&] {
            // Keeps evaluating until the load has been seen finished, and a little beyond.
            for (int after = 0; after < 20;) {
                CJob j = job(3);
                editor.applyExpressions(j);
                if (j.resultCount() == 3)
                    ++withNone;
                else if (j.resultCount() == 5 && j.resultAt(3).realValue == 1.0 &&
                         j.resultAt(4).realValue == 3.0)
                    ++withAll;
                else
                    ++other;
                if (loaded.load())
                    ++after;
            }
        });
        QFuture<bool> load = editor.loadInBackground();
        const bool ok = load.result();
        loaded = true;
        runner.join();
        QVERIFY(ok);
        QCOMPARE(other, 0);
        QVERIFY(withAll >= 20);
        QVERIFY(withNone + withAll > 0);
    }

    // A name bound in an earlier run and missing in this one is unknown, never a released value.
    void resultsComeAndGo()
    {
        QVERIFY(ExpressionsFile::write(m_dir.path(),
                                       ExpressionsFile::group("DME", "STATUS", {{"OUT", "R15*2", ""}})));
        CustomExpressionsEditor editor;
        QVERIFY(editor.loadConfig());
        const int counts[] = {20, 1, 40, 16, 0, 20};
        for (int count : counts) {
            CJob j = job(count);
            editor.applyExpressions(j);
            const CJobResult out = j.results.last();
            QCOMPARE(out.name, QByteArray("OUT"));
            if (count > 15) {
                QCOMPARE(j.resultCount(), count + 1);
                QCOMPARE(out.realValue, 30.0);
            } else {
                QCOMPARE(j.resultCount(), count + 2);
                QVERIFY(std::isnan(out.realValue));
                QVERIFY(j.resultAt(count).name.startsWith("Unexpected token \"R15\""));
            }
        }
    }

    // The cyclic runner and the Job Tool's runner evaluate the same formulas at once: each job
    // gets the values of its own results.
    void twoRunnersAtOnce()
    {
        QVERIFY(ExpressionsFile::write(
            m_dir.path(),
            ExpressionsFile::group("DME", "STATUS", {{"SUM", "R1+R2", ""}, {"DIFF", "R2-R1", ""}})));
        CustomExpressionsEditor editor;
        QVERIFY(editor.loadConfig());
        std::atomic<int> wrong{0};
        const auto run = [&](double scale) {
            for (int i = 0; i < 3000; ++i) {
                CJob j = job(3, scale);
                editor.applyExpressions(j);
                // Formulas newest first: DIFF, then SUM.
                if (j.resultCount() != 5 || j.resultAt(3).realValue != scale ||
                    j.resultAt(4).realValue != 3 * scale)
                    ++wrong;
            }
        };
        std::thread cyclic(run, 1.0);
        std::thread tool(run, 10.0);
        cyclic.join();
        tool.join();
        QCOMPARE(wrong.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSanitizedExpressions)
#include "sanitized_expressions.moc"
