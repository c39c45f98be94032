/*
 * Tests CPRGFile's value behaviour. A copy gets its own job objects with equal fields and no
 * parent. insertJob places jobs at the front, at the end or in the middle. A file survives a round
 * trip through QVariant. makeJob builds the jobs on the heap and they are handed to the file; the
 * tests never delete them themselves.
 */
#include "ecu/cprgfile.h"
#include "jobs/cjob.h"

#include <QTest>

namespace {
// Gives each job a comment built from its name, so a copy that mixed up jobs would fail the field
// comparisons.
CJob *makeJob(const char *name, const char *argument)
{
    auto *job = new CJob("DME", name);
    job->argument = argument;
    job->comment = QByteArray("comment of ") + name;
    return job;
}
} // namespace

class TestCPRGFile : public QObject
{
    Q_OBJECT

private slots:
    void copyIsDeepAndIndependent()
    {
        auto *original = new CPRGFile;
        original->name = "DME";
        original->description = "Motor \xC3\xBC";
        original->addJob(makeJob("IDENT", ""));
        original->addJob(makeJob("STATUS", "1;2"));
        original->addJob(makeJob("FS_LESEN", ""));

        auto *copy = new CPRGFile(*original);
        QCOMPARE(copy->name, original->name);
        QCOMPARE(copy->description, original->description);
        QCOMPARE(copy->jobCount(), 3);
        QVERIFY(!copy->parent());
        for (int i = 0; i < 3; ++i) {
            QVERIFY(copy->getJob(i) != original->getJob(i));
            QCOMPARE(copy->getJob(i)->jobName, original->getJob(i)->jobName);
            QCOMPARE(copy->getJob(i)->argument, original->getJob(i)->argument);
            QCOMPARE(copy->getJob(i)->comment, original->getJob(i)->comment);
        }
        // Deleting the copy first and then reading the original shows that the two did not share
        // job objects.
        delete copy;
        QCOMPARE(original->jobCount(), 3);
        QCOMPARE(original->getJob(1)->argument, QByteArray("1;2"));
        delete original;
    }

    // [A, B] becomes [FRONT, A, B]. Then index 3, equal to the count, appends END. Then index 2
    // gives [FRONT, A, MID, B, END].
    void insertJobPositions()
    {
        CPRGFile file;
        file.addJob(makeJob("A", ""));
        file.addJob(makeJob("B", ""));
        CJob *front = makeJob("FRONT", "");
        file.insertJob(0, front);
        QCOMPARE(file.getJob(0), front);
        QCOMPARE(file.getJob(1)->jobName, QByteArray("A"));
        QCOMPARE(file.getJob(2)->jobName, QByteArray("B"));
        file.insertJob(file.jobCount(), makeJob("END", ""));
        QCOMPARE(file.getJob(3)->jobName, QByteArray("END"));
        file.insertJob(2, makeJob("MID", ""));
        QCOMPARE(file.getJob(2)->jobName, QByteArray("MID"));
        QCOMPARE(file.jobCount(), 5);
    }

    void travelsAsMetaType()
    {
        CPRGFile file;
        file.name = "EGS";
        file.addJob(makeJob("IDENT", ""));
        const QVariant v = QVariant::fromValue(file);
        QCOMPARE(QByteArray(v.metaType().name()), QByteArray("CPRGFile"));
        const CPRGFile back = v.value<CPRGFile>();
        QCOMPARE(back.name, QByteArray("EGS"));
        QCOMPARE(back.jobCount(), 1);
        // The value taken out of the variant holds its own job objects, not the original's.
        QVERIFY(back.getJob(0) != file.getJob(0));
    }
};

QTEST_GUILESS_MAIN(TestCPRGFile)
#include "tst_cprgfile.moc"
