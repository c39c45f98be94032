// Every text the program makes of a value is the same under a German C library locale (decimal
// comma) as under C, and a CSV log written under it reads back with Python's csv and float().
#include "../recording/loggerfixtures.h"
#include "custom/expressionevaluator.h"
#include "formats/csvlogformat.h"
#include "history/csvjobparser.h"
#include "history/replayvalues.h"
#include "jobs/cjob.h"
#include "recording/datalogger.h"
#include "sensors/aemdatahandler.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cmath>
#include <functional>

namespace {

using Producer = std::function<QString()>;

QString computed(const QString &formula, double a)
{
    ExpressionEvaluator evaluator;
    CJob job("DME", "MESSWERTE");
    if (!evaluator.addExpression(job, QStringLiteral("OUT"), QString(), formula))
        return QStringLiteral("<refused>");
    CJobResult r;
    r.name = "A";
    r.format = FormatReal;
    r.realValue = a;
    // QString::number ignores the C library locale, so the input text is the same under both
    // locales and only the evaluator's own formatting is under test.
    r.valueText = QString::number(a);
    job.addResult(r);
    const auto evaluated = evaluator.evaluateForJob(job);
    return evaluated.isEmpty() ? QStringLiteral("<none>")
                               : ExpressionEvaluator::computedResult(*evaluated.first()).valueText;
}

// Reads one cell with a semicolon separator, so in the decimal-comma row the comma lies inside the
// cell. It returns the cell kind as an integer, a space, and the value with 17 significant digits,
// so any difference in parsing changes the text.
QString parsedCell(const char *cell)
{
    CSVJobParser parser;
    parser.setSeparator(QStringLiteral(";"));
    double v = 0;
    const auto kind = parser.readCell(std::string_view(cell), &v);
    return QString::number(int(kind)) + QLatin1Char(' ') + QString::number(v, 'g', 17);
}

// Switches the whole C library locale to de_DE.UTF-8 for the lifetime of the object and records
// whether setlocale accepted it. The destructor sets "C" back whether or not the switch worked, so
// a QVERIFY that returns early still leaves the next row in C.
class GermanLocale
{
public:
    GermanLocale() { m_ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr; }
    ~GermanLocale() { std::setlocale(LC_ALL, "C"); }
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

} // namespace

Q_DECLARE_METATYPE(Producer)

class TestValueTextLocale : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Start from C, so the first producer() call in each row gives the reference text.
        std::setlocale(LC_ALL, "C");
    }

    // Each row's producer is called twice: once under C and once under the German locale. The two
    // texts must be equal.
    void sameTextsAsUnderC_data()
    {
        QTest::addColumn<Producer>("producer");
        QTest::newRow("custom expression")
            << Producer([] { return computed(QStringLiteral("A * 1000"), 1.2345); });
        QTest::newRow("custom expression, failed")
            << Producer([] { return computed(QStringLiteral("A / 0 * 0"), 1); });
        QTest::newRow("sensor value text") << Producer([] { return AEMDataHandler::formatE(-14.5); });
        QTest::newRow("sensor result")
            << Producer([] { return AEMDataHandler::realResult("AFR", 14.7).valueText; });
        QTest::newRow("sensor line read") << Producer(
            [] { return QString::number(double(AEMDataHandler::parseValue("14.7\r\n")), 'g', 9); });
        QTest::newRow("replayed value") << Producer([] { return exponentText(1234.5); });
        QTest::newRow("replayed small value") << Producer([] { return exponentText(-0.000123456789); });
        QTest::newRow("replayed CSV cell") << Producer([] { return parsedCell("1234.5"); });
        QTest::newRow("replayed CSV cell, decimal comma") << Producer([] { return parsedCell("12,5"); });
        QTest::newRow("CSV log cell") << Producer(
            [] { return CsvLogFormat::valueCell(QStringLiteral("1234.567"), false, QLatin1Char('.')); });
        QTest::newRow("CSV log cell, large") << Producer(
            [] { return CsvLogFormat::valueCell(QStringLiteral("1234567"), false, QLatin1Char('.')); });
    }
    void sameTextsAsUnderC()
    {
        QFETCH(Producer, producer);
        // Taken before the German locale is set, in the same row.
        const QString underC = producer();
        GermanLocale german;
        QVERIFY2(german.ok(), "the de_DE.UTF-8 locale is missing: run scripts/setup.sh");
        // Without this probe, a locale that was set but formats like C would make the comparison
        // below pass without testing anything. "%.1f" of 1.5 must print "1,5".
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        QCOMPARE(QByteArray(probe), QByteArray("1,5")); // the C library really formats German now
        QCOMPARE(producer(), underC);
    }

    // A log written by the real logger under the German locale: Python reads every cell back as
    // the value (the log's decimal character is the point).
    void csvLogReadsBackInPython()
    {
        GermanLocale german;
        QVERIFY2(german.ok(), "the de_DE.UTF-8 locale is missing: run scripts/setup.sh");
        // Values of mixed size and sign: 1e-7 is small enough that its text may take an exponent
        // form, and 3.0 is a whole number.
        const QList<double> values{1234.5, -0.00125, 98765.4, 3.0, 1e-7};
        DataLogger logger;
        // The logger's time comes from this fixed millisecond count rather than the wall clock.
        logger.setClock([] { return qint64(1'700'000'000'000); });
        logger.setLogFolder(m_dir.path());
        const CJob first =
            LoggerFixtures::job("DME", "MESSWERTE", 1'700'000'000'000,
                                {LoggerFixtures::result("RPM", {}), LoggerFixtures::result("OUT", {})});
        logger.setFilters({LoggerFixtures::column(first, first.resultAt(0)),
                           LoggerFixtures::column(first, first.resultAt(1))});
        logger.startLogging();
        // Each row copies the first job and shifts lastExecMs by i. Column 0 gets 800 + i as its
        // text, and column 1 gets the computed text.
        for (int i = 0; i < values.size(); ++i) {
            CJob row = first;
            row.lastExecMs += i;
            row.results[0].valueText = QString::number(800 + i);
            // The text a computed result gets.
            row.results[1].valueText = computed(QStringLiteral("A"), values.at(i));
            logger.handleData(row);
        }
        const QString path = QDir::fromNativeSeparators(logger.fileName());
        logger.stopLogging();

        bool ok = false;
        // The script opens the file as latin-1, splits rows on ';', drops the header row and
        // converts the third cell, r[2], with float(). float() accepts only a point as the decimal
        // mark. The script prints the numbers as a JSON list.
        const QByteArray out = LoggerFixtures::python(
            QStringLiteral("import csv, json, sys\n"
                           "with open(sys.argv[1], newline='', encoding='latin-1') as f:\n"
                           "    rows = list(csv.reader(f, delimiter=';'))[1:]\n"
                           "print(json.dumps([float(r[2]) for r in rows]))\n"),
            {path}, &ok);
        QVERIFY(ok);
        const QJsonArray read = QJsonDocument::fromJson(out).array();
        QCOMPARE(read.size(), values.size());
        for (int i = 0; i < values.size(); ++i)
            QVERIFY2(std::fabs(read.at(i).toDouble() - values.at(i)) <= 1e-5 * std::fabs(values.at(i)),
                     qPrintable(QString::number(read.at(i).toDouble(), 'g', 17)));
    }
};

// Runs with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestValueTextLocale)
#include "tst_valuetextlocale.moc"
