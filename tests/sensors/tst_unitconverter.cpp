// The unit table of the Innovate configuration: names, ids, quantities and the nine conversions
// with their precision.
#include "sensors/unitconverter.h"

#include <QTest>

// One converter instance is used by every slot and every data row.
class TestUnitConverter : public QObject
{
    Q_OBJECT
    UnitConverter m_units;

private slots:
    // Each row gives source and target unit ids, a float input and the expected double. An
    // expected -999 marks a pair with no conversion, and convert() returns that value for it.
    void convert_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<float>("value");
        QTest::addColumn<double>("expected");

        QTest::newRow("degC -> degF") << 0 << 1 << 100.0f << 212.0;
        QTest::newRow("bar -> kPa") << 2 << 9 << 1.5f << 150.0;
        // The expected value is formed in float, as the converter does for this factor. 150.0f *
        // 0.01f widened to double is not exactly 1.5.
        QTest::newRow("kPa -> bar, single") << 9 << 2 << 150.0f << double(150.0f * 0.01f);
        QTest::newRow("bar -> PSI, double") << 2 << 3 << 1.0f << 14.5037738007;
        QTest::newRow("bar -> inHG") << 2 << 4 << 2.0f << 2.0 * 29.52998307099999;
        QTest::newRow("PSI -> kPa") << 3 << 9 << 10.0f << 68.94757;
        QTest::newRow("RPM -> Hz") << 6 << 5 << 6000.0f << 6000.0 * 0.0166666666666667;
        QTest::newRow("km/h -> mph") << 7 << 8 << 100.0f << 62.13712;
        // Here too the reference divides by a float constant before widening, so it matches the
        // converter's single-precision path.
        QTest::newRow("kPa -> PSI, single") << 9 << 3 << 100.0f << double(100.0f / 6.8947573f);
        // Only the listed directions exist. The reverse pairs, an id converted to itself, and the
        // -999 no-unit id all give -999.
        QTest::newRow("PSI -> bar unsupported") << 3 << 2 << 1.0f << -999.0;
        QTest::newRow("same unit unsupported") << 2 << 2 << 1.0f << -999.0;
        QTest::newRow("degF -> degC unsupported") << 1 << 0 << 1.0f << -999.0;
        QTest::newRow("no unit") << -999 << 2 << 1.0f << -999.0;
        // -1 and 101 would meet 0 -> 1 in a from*100+to table.
        QTest::newRow("ids outside the table") << -1 << 101 << 1.0f << -999.0;
    }
    void convert()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(float, value);
        QFETCH(double, expected);
        // The float input is passed as is, so the precision each conversion keeps is part of what
        // is compared.
        const double got = m_units.convert(from, to, value);
        // qFuzzyCompare also accepts the -999 rows, since none of the expected values is zero. The
        // 17-digit message shows how far off a near miss is.
        QVERIFY2(qFuzzyCompare(got, expected), qPrintable(QString::number(got, 'g', 17)));
        // canConvert must agree with convert: true exactly when the result is not the -999 marker.
        QCOMPARE(m_units.canConvert(from, to), expected != -999.0);
    }

    void singlePrecisionIsKept()
    {
        // 150 kPa * 0.01f formed in float is not exactly 1.5 in double; 1.5 within float rounding.
        const double bar = m_units.convert(9, 2, 150.0f);
        QCOMPARE(bar, double(150.0f * 0.01f));
        QVERIFY(qAbs(bar - 1.5) < 1e-6);
        // For bar to PSI the float 1.1f (1.10000002384...) is widened first and then multiplied by
        // the double factor. The result is therefore not 1.1 * 14.5037738007 computed in double.
        QCOMPARE(m_units.convert(2, 3, 1.1f), double(1.1f) * 14.5037738007);
    }

    // unitId is case-sensitive and gives -1 for unknown names such as "AFR". unitName gives an
    // empty string for 14 and for -999.
    void names()
    {
        QCOMPARE(m_units.unitId(QStringLiteral("%")), 12);
        QCOMPARE(m_units.unitId(QStringLiteral("AFR")), -1);
        QCOMPARE(m_units.unitId(QStringLiteral("psi")), -1); // case-sensitive
        QCOMPARE(m_units.unitId(QStringLiteral("kPa")), 9);
        QCOMPARE(m_units.unitName(14), QString());
        QCOMPARE(m_units.unitName(13), QStringLiteral("%"));
        QCOMPARE(m_units.unitName(-999), QString());
        // The round trip stops at 12. Both 12 and 13 are named "%", and unitId("%") gives 12, so
        // id 13 would come back as 12.
        for (int id = 0; id <= 12; ++id)
            QCOMPARE(m_units.unitId(m_units.unitName(id)), id);
    }

    void quantities()
    {
        // Ids 13 and 99 both fall into quantity 0, while the -999 no-unit id has its own quantity
        // 8.
        QCOMPARE(m_units.quantityOf(13), 0);
        QCOMPARE(m_units.quantityOf(99), 0);
        QCOMPARE(m_units.quantityOf(-999), 8);
        QCOMPARE(m_units.quantityOf(9), 1);
        QCOMPARE(m_units.quantityOf(12), 7);
        // The lists are compared in order, so the order in which units are offered is part of the
        // contract.
        QCOMPARE(m_units.unitsForQuantity(1), (QStringList{"bar", "PSI", "kPa", "inHG"}));
        QCOMPARE(m_units.unitsForQuantity(2), (QStringList{"RPM", "Hz"}));
        QCOMPARE(m_units.unitsForQuantity(4), QStringList{"AFR"});
        QCOMPARE(m_units.unitsForQuantity(8), QStringList());
        QCOMPARE(m_units.unitsForQuantity(7), QStringList());
        // Every unit offered for a quantity belongs to it.
        for (int q = 0; q <= 5; ++q) {
            for (const QString &name : m_units.unitsForQuantity(q)) {
                // Quantity 4 is skipped because its only unit, "AFR", has no id: unitId gives -1
                // for it.
                if (q != 4)
                    QCOMPARE(m_units.quantityOf(m_units.unitId(name)), q);
            }
        }
    }
};

QTEST_APPLESS_MAIN(TestUnitConverter)
#include "tst_unitconverter.moc"
