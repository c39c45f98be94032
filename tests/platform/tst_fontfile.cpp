// The font file lookup: fontconfig's own answer on Linux, and the plain file names used on Windows.
#include "platform/fontfile.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

class TestFontFile : public QObject
{
    Q_OBJECT
private slots:
    void sanitizedFamily_data();
    void sanitizedFamily();
    void locateIsFcMatch_data();
    void locateIsFcMatch();
};

// Spaces and path characters become underscores, empty input becomes font, and names are cut to 64
// characters. For example, the six characters of ../../ give six underscores.
void TestFontFile::sanitizedFamily_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("name");
    QTest::newRow("spaces") << "Segoe UI"
                            << "Segoe_UI";
    QTest::newRow("parent folder") << "../../Windows/x"
                                   << "______Windows_x";
    QTest::newRow("drive and backslash") << "C:\\evil"
                                         << "C__evil";
    QTest::newRow("empty") << ""
                           << "font";
    QTest::newRow("long") << QString(100, QLatin1Char('a')) << QString(64, QLatin1Char('a'));
}

void TestFontFile::sanitizedFamily()
{
    QFETCH(QString, family);
    QFETCH(QString, name);
    QCOMPARE(FontFile::sanitizedFamily(family), name);
}

void TestFontFile::locateIsFcMatch_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("regular") << "DejaVu Sans" << 400 << false << "DejaVu Sans";
    QTest::newRow("bold") << "DejaVu Sans" << 700 << false << "DejaVu Sans:bold";
    QTest::newRow("bold italic") << "DejaVu Sans" << 700 << true << "DejaVu Sans:bold:italic";
    QTest::newRow("unknown family") << "No Such Family 123" << 400 << false << "No Such Family 123";
}

// Builds an fc-match pattern from the weight and italic flag, where 700 adds :bold and italic adds
// :italic, and expects locate to name the same file. The test is skipped on Windows and when
// fc-match fails or takes longer than 5 s.
void TestFontFile::locateIsFcMatch()
{
#ifdef Q_OS_WIN
    QSKIP("fontconfig is the Linux lookup");
#endif
    QFETCH(QString, family);
    QFETCH(int, weight);
    QFETCH(bool, italic);
    QFETCH(QString, pattern);
    QProcess p;
    p.start(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{file}"), pattern});
    if (!p.waitForFinished(5000) || p.exitCode() != 0)
        QSKIP("fc-match is not available");
    const QString expected = QString::fromUtf8(p.readAllStandardOutput());
    const QString path = FontFile::locate({family, weight, italic, 12});
    QCOMPARE(path, expected);
    // Even the unknown family must resolve to an existing file, namely the fallback fontconfig
    // picks.
    QVERIFY(QFileInfo(path).isFile());
}

QTEST_GUILESS_MAIN(TestFontFile)
#include "tst_fontfile.moc"
