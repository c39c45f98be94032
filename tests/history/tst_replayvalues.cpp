// The value text replayed numbers get: the C library's "%.6E", digit for digit.
#include "history/replayvalues.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

QString printed(double value)
{
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.6E", value);
    return QString::fromLatin1(buf, n);
}

} // namespace

class TestReplayValues : public QObject
{
    Q_OBJECT

private slots:
    void exponentTextMatchesPrintf_data()
    {
        QTest::addColumn<double>("value");
        const double inf = std::numeric_limits<double>::infinity();
        const struct
        {
            const char *name;
            double value;
        } rows[] = {
            {"zero", 0.0},
            {"negative zero", -0.0},
            {"one and a half", 1.5},
            {"seven digits", 1234567.0},
            {"eight digits rounding up", 12345678.0},
            {"nines carry into the exponent", 9999999.5},
            {"nines carry, negative", -99999995.0},
            {"exact tie, even", 1234567.5},
            {"exact tie, odd", 1234568.5},
            {"short tie, binary below", 1.0000005},
            {"short tie, binary above", 2.0000005},
            {"short tie, small", 0.00012345675},
            {"one tenth", 0.1},
            {"two thirds", 2.0 / 3.0},
            {"largest", std::numeric_limits<double>::max()},
            {"smallest normal", std::numeric_limits<double>::min()},
            {"subnormal", std::numeric_limits<double>::denorm_min()},
            {"1e-300", 1e-300},
            {"exponent 100", 1e100},
            {"int32 max", 2147483647.0},
            {"int32 min", -2147483648.0},
            {"infinity", inf},
            {"minus infinity", -inf},
        };
        for (const auto &r : rows)
            QTest::newRow(r.name) << r.value;
    }
    void exponentTextMatchesPrintf()
    {
        QFETCH(double, value);
        QCOMPARE(exponentText(value), printed(value));
    }

    // Random bit patterns, and decimals with few digits (where short forms end in 5).
    void exponentTextMatchesPrintfOnManyValues()
    {
        QRandomGenerator random(20260110);
        for (int i = 0; i < 200000; ++i) {
            double value;
            if (i % 2 == 0) {
                const quint64 bits = random.generate64();
                std::memcpy(&value, &bits, sizeof value);
                if (!std::isfinite(value))
                    continue;
            } else {
                value = double(qint64(random.bounded(200000000)) - 100000000) /
                        std::pow(10.0, random.bounded(12));
            }
            const QString want = printed(value);
            if (exponentText(value) != want)
                QFAIL(qPrintable(QStringLiteral("%1: %2 instead of %3")
                                     .arg(value, 0, 'g', 17)
                                     .arg(exponentText(value), want)));
        }
    }
};

QTEST_GUILESS_MAIN(TestReplayValues)
#include "tst_replayvalues.moc"
