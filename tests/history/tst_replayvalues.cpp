// The value text replayed numbers get: the C library's "%.6E", digit for digit.
#include "formats/dayformat.h"
#include "history/replayvalues.h"

#include <QRandomGenerator>
#include <QTest>

#include <charconv>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// The reference text: one digit, a point, six digits, 'E', a sign and at least two exponent
// digits, so 1.5 gives "1.500000E+00" and infinity gives "INF". snprintf returns the length
// without the terminator.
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
        // The rows target rounding edges. 9999999.5 rounds up to 1.000000E+07, moving the
        // exponent. 1234567.5 and 1234568.5 are exact ties that both end in 8. The short ties such
        // as 1.0000005 are stored just below or just above the tie, and that decides the rounding.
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
        // A fixed seed makes any failing value repeat on every run.
        QRandomGenerator random(20260110);
        for (int i = 0; i < 200000; ++i) {
            double value;
            // Even passes take arbitrary bit patterns, skipping infinities and NaN. Odd passes
            // divide an integer in [-1e8, 1e8) by 10^0 to 10^11, giving decimals with few digits.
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
            // exponentText is called a second time only to build the failure message.
            if (exponentText(value) != want)
                QFAIL(qPrintable(QStringLiteral("%1: %2 instead of %3")
                                     .arg(value, 0, 'g', 17)
                                     .arg(exponentText(value), want)));
        }
    }
    // Numbers read from a recorded array are the doubles from_chars gives, in every notation:
    // shortest and 15-digit forms, long mantissas, large and tiny exponents, leading zeros.
    void numbersAsFromChars()
    {
        QRandomGenerator random(57);
        std::vector<DayFormat::RecordedValue> values;
        // Text that from_chars rejects or does not consume fully is skipped as passing. Otherwise
        // the parsed value is compared bit for bit, so -0 and 0 count as different.
        const auto check = [&](const QByteArray &text) {
            double want = 0;
            const auto res = std::from_chars(text.constData(), text.constData() + text.size(), want);
            if (res.ec != std::errc() || res.ptr != text.constData() + text.size())
                return true;
            const QByteArray json = "[" + text + "]";
            if (!DayFormat::parseRecordedValues(std::string_view(json.constData(), size_t(json.size())),
                                                &values) ||
                values.size() != 1 || std::memcmp(&values[0].number, &want, sizeof want) != 0) {
                qWarning("%s read as %.17g instead of %.17g", text.constData(),
                         values.empty() ? 0.0 : values[0].number, want);
                return false;
            }
            return true;
        };
        // The list includes 9007199254740993 (2^53 + 1), which no double holds exactly, values
        // that lie between two doubles, the subnormal minimum, the maximum, and an exponent with a
        // plus sign and leading zeros.
        for (const char *text :
             {"0", "-0", "007", "1.5", "0.1", "1e22", "1e23", "9007199254740993", "9007199254740992",
              "123456789012345678901", "0.30000000000000004", "1E-22", "1e-23", "4.9406564584124654e-324",
              "1.7976931348623157e308", "2.5e+0010", "12345678901234567890e-22"})
            QVERIFY2(check(text), text);
        for (int i = 0; i < 200000; ++i) {
            double value;
            const quint64 bits = random.generate64();
            std::memcpy(&value, &bits, sizeof value);
            // Odd passes take a signed 44-bit integer from the high bits, in [-2^43, 2^43), and
            // multiply it by 10^-35 through 10^14.
            if (i % 2)
                value = double(qint64(bits >> 20) - (qint64(1) << 43)) *
                        std::pow(10.0, int(random.bounded(50)) - 35);
            if (!std::isfinite(value))
                continue;
            char buf[64];
            const int precision = 1 + int(random.bounded(19));
            // Every third value is printed in its shortest round-trip form; the others use general
            // or fixed notation with 1 to 19 digits of precision.
            const auto res =
                i % 3 == 0 ? std::to_chars(buf, buf + sizeof buf, value)
                           : std::to_chars(buf, buf + sizeof buf, value,
                                           i % 3 == 1 ? std::chars_format::general : std::chars_format::fixed,
                                           precision);
            if (!check(QByteArray(buf, res.ptr - buf)))
                QFAIL("a number was read differently");
        }
    }
};

QTEST_GUILESS_MAIN(TestReplayValues)
#include "tst_replayvalues.moc"
