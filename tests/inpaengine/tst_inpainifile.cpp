// Windows INI files as scripts expect them: names ignore case, the value is the text after "="
// (commas, semicolons and backslashes included), and a write changes exactly one line.
#include "inpaengine/inifile.h"

#include <QTest>

#include <optional>

using namespace Inpa;

namespace {

// The sample uses CRLF line ends and covers commas and semicolons in values, a key and value
// padded with blanks, a '#' line that contains "=", an empty value, a repeated key, a blank line,
// a section name with inner blanks and a line without "=".
const QByteArray kSample = "; leading comment\r\n"
                           "[General]\r\n"
                           "List=a,b\r\n"
                           "Cut=x;y\r\n"
                           "Dir = C:\\Dir\\Sub \r\n"
                           "MixedKey=Value\r\n"
                           "# hash comment=not a key\r\n"
                           "Empty=\r\n"
                           "Twice=first\r\n"
                           "Twice=second\r\n"
                           "\r\n"
                           "[ Other ]\r\n"
                           "List=other\r\n"
                           "NoEquals\r\n";

} // namespace

class TestInpaIniFile : public QObject
{
    Q_OBJECT

private slots:
    // Each row names the section and key to look up, whether the key must be found, and the
    // expected value.
    void read_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("comma stays") << QByteArray("General") << QByteArray("List") << true
                                     << QByteArray("a,b");
        QTest::newRow("semicolon stays")
            << QByteArray("General") << QByteArray("Cut") << true << QByteArray("x;y");
        // "Dir = C:\Dir\Sub " is found as DIR in general, so blanks around both the name and the
        // value are trimmed and letter case is ignored.
        QTest::newRow("backslashes, blanks trimmed")
            << QByteArray("general") << QByteArray("DIR") << true << QByteArray("C:\\Dir\\Sub");
        QTest::newRow("mixed-case key")
            << QByteArray("GENERAL") << QByteArray("mixedkey") << true << QByteArray("Value");
        // An empty value is found with empty bytes, which differs from not found (nullopt).
        QTest::newRow("empty value") << QByteArray("General") << QByteArray("Empty") << true << QByteArray();
        // For a repeated key, the first line wins.
        QTest::newRow("first of two")
            << QByteArray("General") << QByteArray("Twice") << true << QByteArray("first");
        // "[ Other ]" answers to "other", so blanks inside the brackets are ignored.
        QTest::newRow("section with blanks")
            << QByteArray("other") << QByteArray("list") << true << QByteArray("other");
        // A line starting with '#' is a comment even though it contains "=".
        QTest::newRow("comment is no key")
            << QByteArray("General") << QByteArray("# hash comment") << false << QByteArray();
        QTest::newRow("key of another section")
            << QByteArray("Other") << QByteArray("Cut") << false << QByteArray();
        QTest::newRow("line without =")
            << QByteArray("Other") << QByteArray("NoEquals") << false << QByteArray();
        QTest::newRow("missing section") << QByteArray("None") << QByteArray("List") << false << QByteArray();
    }

    void read()
    {
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(bool, found);
        const std::optional<QByteArray> v = IniFile::value(kSample, section, key);
        QCOMPARE(v.has_value(), found);
        if (found)
            QTEST(*v, "value");
    }

    // Each row gives the input text, the section, key and value to write, and the exact text
    // expected back.
    void write_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("expected");
        QByteArray replaced = kSample;
        // Only the text after "=" is replaced. The key part "Dir " keeps its blank and letter
        // case, the new value follows "=" without padding, and CRLF stays.
        replaced.replace("Dir = C:\\Dir\\Sub \r\n", "Dir =D:\\New,1;2\r\n");
        QTest::newRow("one line changes")
            << kSample << QByteArray("GENERAL") << QByteArray("dir") << QByteArray("D:\\New,1;2") << replaced;
        QByteArray added = kSample;
        // A new key goes directly after the last line of its section, before the blank line that
        // separates it from "[ Other ]".
        added.replace("Twice=second\r\n", "Twice=second\r\nNew=1\r\n");
        QTest::newRow("new key at the end of its section")
            << kSample << QByteArray("General") << QByteArray("New") << QByteArray("1") << added;
        // A new section is appended after the last line, using the file's CRLF line ends.
        QTest::newRow("new section at the end") << kSample << QByteArray("Third") << QByteArray("K")
                                                << QByteArray("v") << kSample + "[Third]\r\nK=v\r\n";
        // The line-end style is taken from the content, so a LF-only file gets LF.
        QTest::newRow("Unix line ends kept") << QByteArray("[A]\nx=1\n") << QByteArray("a") << QByteArray("y")
                                             << QByteArray("2") << QByteArray("[A]\nx=1\ny=2\n");
        // A last line without a line end gets one before the new key is added.
        QTest::newRow("last line without line end")
            << QByteArray("[A]\nx=1") << QByteArray("A") << QByteArray("y") << QByteArray("2")
            << QByteArray("[A]\nx=1\ny=2\n");
        // Empty content becomes a new section written with CRLF.
        QTest::newRow("new file") << QByteArray() << QByteArray("S") << QByteArray("K") << QByteArray("V")
                                  << QByteArray("[S]\r\nK=V\r\n");
    }

    // Besides the exact text, reading the key back from the output must give the written value.
    // "(none)" makes a missing key fail visibly.
    void write()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        const std::optional<QByteArray> out = IniFile::withValue(content, section, key, value);
        QVERIFY(out);
        QTEST(*out, "expected");
        QCOMPARE(IniFile::value(*out, section, key).value_or("(none)"), value);
    }

    // Each row would either split into extra lines or land under another key or section.
    void writeRefusesLineInjection_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("line break in value") << QByteArray("S") << QByteArray("K") << QByteArray("a\r\n[X]");
        QTest::newRow("= in key") << QByteArray("S") << QByteArray("K=x") << QByteArray("v");
        QTest::newRow("] in section") << QByteArray("S]x") << QByteArray("K") << QByteArray("v");
        QTest::newRow("empty key") << QByteArray("S") << QByteArray() << QByteArray("v");
    }

    // withValue must return nullopt for these, so nothing is written at all.
    void writeRefusesLineInjection()
    {
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QVERIFY(!IniFile::withValue(kSample, section, key, value));
    }
};

// This generates a main() with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestInpaIniFile)
#include "tst_inpainifile.moc"
