/*
 * Checks the pure helpers of Startup with Qt's data-driven tests. Each *_data slot adds columns
 * and rows, and Qt runs the matching slot once per row, reading the columns back with QFETCH. The
 * palette rows pin single colours of the dark palette by colour group and role. The mode rows pin
 * how the argument list is read. The EdiabasLib message is checked piece by piece, and its
 * platform part is chosen at compile time. QTEST_GUILESS_MAIN runs everything on a core
 * application without widgets.
 */
#include "app/startup.h"

#include <QDir>
#include <QTest>

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void darkPalette_data()
    {
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("color");
        // Group and role go into int columns and are cast back to their enums in darkPalette, so
        // each row names one (group, role) pair and its expected colour.
        const int active = QPalette::Active, disabled = QPalette::Disabled;
        QTest::newRow("window") << active << int(QPalette::Window) << QColor(37, 37, 38);
        QTest::newRow("base") << active << int(QPalette::Base) << QColor(30, 30, 30);
        QTest::newRow("text") << active << int(QPalette::Text) << QColor(212, 212, 212);
        QTest::newRow("highlight") << active << int(QPalette::Highlight) << QColor(38, 79, 120);
        QTest::newRow("link visited") << active << int(QPalette::LinkVisited) << QColor(72, 130, 178);
        QTest::newRow("placeholder") << active << int(QPalette::PlaceholderText) << QColor(156, 156, 156);
        QTest::newRow("disabled text") << disabled << int(QPalette::Text) << QColor(106, 106, 106);
        QTest::newRow("disabled button text")
            << disabled << int(QPalette::ButtonText) << QColor(106, 106, 106);
        QTest::newRow("disabled base") << disabled << int(QPalette::Base) << QColor(30, 30, 30);
    }
    void darkPalette()
    {
        QFETCH(int, group);
        QFETCH(int, role);
        QFETCH(QColor, color);
        const QPalette p = Startup::darkPalette();
        // Comparing rgba() compares only the packed channels and alpha, so two colours are equal
        // however each QColor was specified.
        QCOMPARE(p.color(QPalette::ColorGroup(group), QPalette::ColorRole(role)).rgba(), color.rgba());
    }

    void translateMode_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("translate");
        QTest::newRow("alone") << QStringList{"korvu", "translate"} << true;
        QTest::newRow("among others") << QStringList{"korvu", "simulation", "translate"} << true;
        QTest::newRow("wrong case") << QStringList{"korvu", "Translate"} << false;
        // The first entry is the program path and is not read as a mode. "translate" counts only
        // at a later position, anywhere among the other arguments, and only in lower case.
        QTest::newRow("program path only") << QStringList{"translate"} << false;
        QTest::newRow("none") << QStringList{"korvu"} << false;
    }
    void translateMode()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, translate);
        QCOMPARE(Startup::isTranslateMode(args), translate);
    }

    void ediabasLibMissingText()
    {
        const QString text = Startup::ediabasLibMissingText("/k/ediabaslib/Api64.dll", "/k/Api64.dll");
        // Both paths are expected back with native separators, so on Windows the slashes written
        // here appear as backslashes in the message.
        QVERIFY(text.startsWith("Korvu is configured to use EdiabasLib, but neither\n  " +
                                QDir::toNativeSeparators("/k/ediabaslib/Api64.dll") + "\nnor\n  " +
                                QDir::toNativeSeparators("/k/Api64.dll") + "\nwas found.\n\n"));
#ifdef Q_OS_WIN
        QVERIFY(text.contains("does not search %PATH%"));
        QVERIFY(text.contains("next to korvu.exe"));
#else
        // Linux file names, not the Windows ones.
        QVERIFY(text.contains("libapi64.so"));
        QVERIFY(!text.contains("korvu.exe"));
        QVERIFY(!text.contains("%PATH%"));
#endif
        // Both platforms are expected to mention the quoted simulation argument.
        QVERIFY(text.contains("\"simulation\""));
    }

    void simulationMode_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("simulation");
        QTest::newRow("given") << QStringList{"korvu", "simulation"} << true;
        QTest::newRow("wrong case") << QStringList{"korvu", "Simulation"} << false;
        // Same rules as translate mode: the program path is skipped and the match is
        // case-sensitive.
        QTest::newRow("program path only") << QStringList{"simulation"} << false;
    }
    void simulationMode()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, simulation);
        QCOMPARE(Startup::isSimulationMode(args), simulation);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
