// The text screen model: clipping of text and rectangles, the row offset, digital and analog
// output with their colours, the analog formats (also hostile ones, and under a German locale:
// registered again as tst_inpascreen_de), the hex dump and the menu items.
#include "inpaengine/uiprovider.h"

#include <QSignalSpy>
#include <QTest>

#include <clocale>

using Inpa::UIProvider;

// Each slot builds its own UIProvider, so no text, colour, offset or item carries over from one
// test to the next; the checks read the grid directly through cells[row][col] and through rowText.
class TestInpaScreen : public QObject
{
    Q_OBJECT

private slots:
    // Only when KORVU_EXPECT_LOCALE is set does this switch the process to the environment's
    // locale, so the same slots below run under it unchanged.
    void initTestCase()
    {
        const QByteArray expected = qgetenv("KORVU_EXPECT_LOCALE");
        if (!expected.isEmpty()) {
            // setlocale returns null when the requested locale is not available; the null check
            // keeps the QByteArray from being built from it, and the prefix check fails the run
            // instead of silently testing the C locale.
            const char *now = std::setlocale(LC_ALL, "");
            QVERIFY2(now && QByteArray(now).startsWith(expected), "locale not installed");
            // A comma as the C decimal point proves the locale really took effect, so the dotted
            // results expected in formats_data show output that does not follow the locale.
            QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));
        }
    }

    // Every row writes "ABCD" at (row, col) and names the row to inspect. Column -2 drops A and B
    // and keeps C and D at columns 0 and 1. Column 78 keeps A and B at 78 and 79. Rows 30 and -1
    // and the two extreme columns leave the screen blank.
    void textClipping_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("shownRow");
        QTest::addColumn<QString>("shown"); // columns 0 to 3 and 76 to 79 of that row
        QTest::newRow("row 30") << 30 << 0 << 29 << QStringLiteral("        ");
        QTest::newRow("row -1") << -1 << 0 << 0 << QStringLiteral("        ");
        QTest::newRow("column 78") << 3 << 78 << 3 << QStringLiteral("      AB");
        QTest::newRow("column -2") << 3 << -2 << 3 << QStringLiteral("CD      ");
        QTest::newRow("huge column") << 3 << INT_MAX << 3 << QStringLiteral("        ");
        QTest::newRow("lowest column") << 3 << INT_MIN << 3 << QStringLiteral("        ");
    }

    void textClipping()
    {
        QFETCH(int, row);
        QFETCH(int, col);
        QFETCH(int, shownRow);
        QFETCH(QString, shown);
        UIProvider ui;
        // The colours 5 and 6 go straight into each written cell; they are checked at the first
        // visible letter below.
        ui.textOut(row, col, QStringLiteral("ABCD"), 5, 6);
        const QString text = ui.rowText(shownRow);
        QCOMPARE(text.left(4) + text.right(4), shown);
        // Every other row must stay blank, which shows that text falling off one edge is dropped
        // and not carried onto a neighbouring row.
        for (int r = 0; r < UIProvider::kRows; ++r) {
            if (r != shownRow)
                QCOMPARE(ui.rowText(r).trimmed(), QString());
        }
        if (!shown.trimmed().isEmpty()) {
            // Only two cases leave visible text: a negative start column puts the first kept
            // letter at column 0, and column 78 puts it at 78.
            const int c = col < 0 ? 0 : 78;
            QCOMPARE(ui.cells[size_t(shownRow)][size_t(c)],
                     (Inpa::ScreenCell{shown.trimmed().at(0).unicode(), 5, 6}));
        }
    }

    void clearing()
    {
        UIProvider ui;
        for (int r = 0; r < UIProvider::kRows; ++r)
            ui.textOut(r, 0, QString(80, QLatin1Char('#')), 1, 2);
        // This rectangle at row 28, column 70 runs past both the right and the bottom edge. It is
        // clipped to columns 70 to 79 of rows 28 and 29, and the cleared cells become default
        // ScreenCells, not blanks that keep the old colours.
        ui.clearRect(28, 70, 20, 5);
        QCOMPARE(ui.rowText(27), QString(80, QLatin1Char('#')));
        QCOMPARE(ui.rowText(28), QString(70, QLatin1Char('#')) + QString(10, QLatin1Char(' ')));
        QCOMPARE(ui.rowText(29), ui.rowText(28));
        QCOMPARE(ui.cells[28][75], Inpa::ScreenCell{});

        ui.setRowOffset(-3);
        ui.clearRectangle(1, 0, 2, 5); // rows -2 to 2: 0 to 2 on the screen
        // Only the first two columns are cleared, and row 3 still starting with ### shows that the
        // clipped rectangle stops at screen row 2.
        QCOMPARE(ui.rowText(2).left(3), QStringLiteral("  #"));
        QCOMPARE(ui.rowText(3).left(3), QStringLiteral("###"));
        ui.clearRectangle(INT_MAX, INT_MAX, INT_MAX, INT_MAX); // nothing, no overflow
        ui.setRowOffset(0);
        // Clearing the length of "abc" from column 78 blanks columns 78 and 79; the third cell
        // would fall off the row and is skipped.
        ui.clearFText(QStringLiteral("abc"), 10, 78, 0, 0);
        QCOMPARE(ui.rowText(10).right(3), QStringLiteral("#  "));
        ui.blankScreen();
        QCOMPARE(ui.rowText(27).trimmed(), QString());
    }

    void rowOffset()
    {
        UIProvider ui;
        // The spy is attached before setColor, so it counts every needsRepaint emitted by all six
        // calls below.
        QSignalSpy repaint(&ui, &UIProvider::needsRepaint);
        ui.setColor(3, 4);
        ui.setRowOffset(8);
        ui.outputText(QStringLiteral("x"), 2, 5);
        // outputText takes the colours last set by setColor, and row 2 plus offset 8 lands on
        // screen row 10.
        QCOMPARE(ui.cells[10][5], (Inpa::ScreenCell{u'x', 3, 4}));
        ui.blankScreen();
        // blankScreen clears the cells but keeps the row offset, which is why the next write at
        // row 1 appears on row 9.
        QCOMPARE(ui.rowOffset, 8);
        ui.outputTextAt(1, 0, QStringLiteral("y"));
        QCOMPARE(ui.cells[9][0].ch, u'y');
        ui.outputText(QStringLiteral("z"), INT_MAX, 0); // beyond the screen, no overflow
        QCOMPARE(repaint.size(), 4);
    }

    // The state picks both the text and a foreground colour. True gives the first text with fg 2,
    // false the second with fg 1, whatever setColor chose, while the background stays the current
    // 6.
    void digital()
    {
        UIProvider ui;
        ui.setColor(5, 6);
        ui.outputDigital(true, 1, 0, QStringLiteral("EIN"), QStringLiteral("AUS"));
        ui.outputDigital(false, 2, 0, QStringLiteral("EIN"), QStringLiteral("AUS"));
        QCOMPARE(ui.rowText(1).left(3), QStringLiteral("EIN"));
        QCOMPARE(ui.cells[1][0], (Inpa::ScreenCell{u'E', 2, 6}));
        QCOMPARE(ui.rowText(2).left(3), QStringLiteral("AUS"));
        QCOMPARE(ui.cells[2][0], (Inpa::ScreenCell{u'A', 1, 6}));
    }

    // The colour depends on the 0.0 to 100.0 pair. 12.345 lies inside it and keeps the current fg
    // 5, while 120.0 and NaN give fg 4. "%d" is not taken as a conversion, so 12.345 prints in
    // general form.
    void analog_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("fg");
        QTest::newRow("5.1 inside") << 12.345 << "5.1"
                                    << " 12.3" << 5;
        QTest::newRow("5.1 outside") << 120.0 << "5.1"
                                     << "120.0" << 4;
        QTest::newRow("%d general") << 12.345 << "%d"
                                    << "12.345" << 5;
        QTest::newRow("NaN") << qQNaN() << ""
                             << "nan" << 4;
    }

    void analog()
    {
        QFETCH(double, value);
        QFETCH(QString, format);
        QFETCH(QString, text);
        QFETCH(int, fg);
        UIProvider ui;
        ui.setColor(5, 6);
        // Offset 1 moves row 3 to screen row 4, where every check reads.
        ui.setRowOffset(1);
        ui.outputAnalog(value, 3, 2, -1000, 1000, 0.0, 100.0, format);
        QCOMPARE(ui.rowText(4).mid(2, text.size()), text);
        QCOMPARE(ui.cells[4][2].fg, fg);
        QCOMPARE(ui.cells[4][2].bg, 6);
    }

    // A bare width.precision is read as a fixed format: "5.1" on 12.345 gives " 12.3". Anything
    // that is not one floating conversion, once the surrounding blanks are trimmed, falls back to
    // the general form shown by the empty, million and half rows. This covers %x, %s, %n, two
    // conversions, extra text, a star, a length modifier, width or precision 128 and above, and
    // "1.2.3".
    void formats_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("text");
        QTest::newRow("5.2") << 3.14159 << "5.2"
                             << " 3.14";
        QTest::newRow("8.3e") << 3.14159 << "8.3e"
                              << "3.142e+00";
        QTest::newRow("empty") << 3.14159 << ""
                               << "3.14159";
        QTest::newRow("blanks") << 3.14159 << "   "
                                << "3.14159";
        QTest::newRow("abc") << 3.14159 << "abc"
                             << "3.14159";
        QTest::newRow(".0") << 2.6 << ".0"
                            << "3";
        QTest::newRow("1.2.3") << 2.6 << "1.2.3"
                               << "2.6";
        QTest::newRow("%x") << 2.6 << "%x"
                            << "2.6";
        QTest::newRow("%6.1f") << 2.25 << " %6.1f "
                               << "   2.2";
        QTest::newRow("flags") << 2.5 << "%+08.2f"
                               << "+0002.50";
        QTest::newRow("million") << 1e6 << ""
                                 << "1e+06";
        QTest::newRow("half") << 0.5 << ""
                              << "0.5";
        QTest::newRow("%s") << 2.5 << "%s"
                            << "2.5";
        QTest::newRow("%n") << 2.5 << "%n"
                            << "2.5";
        QTest::newRow("two conversions") << 2.5 << "%f%f"
                                         << "2.5";
        QTest::newRow("conversion then text") << 2.5 << "%f km"
                                              << "2.5";
        QTest::newRow("text then conversion") << 2.5 << "km %f"
                                              << "2.5";
        QTest::newRow("star width") << 2.5 << "%*f"
                                    << "2.5";
        QTest::newRow("length modifier") << 2.5 << "%Lf"
                                         << "2.5";
        QTest::newRow("width 128") << 2.5 << "%128f"
                                   << "2.5";
        QTest::newRow("precision 128") << 2.5 << "%.128f"
                                       << "2.5";
        QTest::newRow("four-digit width") << 2.5 << "%1000f"
                                          << "2.5";
        QTest::newRow("zeros are flags") << 2.5 << "%0005f"
                                         << "2.500000";
        // Width 127 is still accepted, but the result is cut to 63 characters, so only the field's
        // leading blanks remain.
        QTest::newRow("width 127 cut") << 2.5 << "%127f" << QString(63, QLatin1Char(' '));
    }

    void formats()
    {
        QFETCH(double, value);
        QFETCH(QString, format);
        QFETCH(QString, text);
        QCOMPARE(Inpa::formatAnalogValue(value, format), text);
    }

    void hugeValueIsCut()
    {
        // The "f" format prints 1e300 with more than 300 digits; the result keeps its first 63
        // characters.
        const QString text = Inpa::formatAnalogValue(1e300, QStringLiteral("f"));
        QCOMPARE(text.size(), 63);
        QVERIFY(text.startsWith(QLatin1String("1000000000000000052504")));
    }

    void hexDump()
    {
        UIProvider ui;
        // Each character becomes two hex digits and a blank ('A' gives 41). A count of 5 on a
        // two-character text stops at the text's end.
        ui.outputHexDump(0, 0, QStringLiteral("AB"), 5);
        QCOMPARE(ui.rowText(0).left(7), QStringLiteral("41 42  "));
        // A count of 1 dumps only the first character, U+00FF as FF; a negative count below writes
        // nothing.
        ui.outputHexDump(1, 0, QStringLiteral("\u00FFA"), 1);
        QCOMPARE(ui.rowText(1).left(4), QStringLiteral("FF  "));
        ui.outputHexDump(2, 0, QStringLiteral("AB"), -1);
        QCOMPARE(ui.rowText(2).trimmed(), QString());
    }

    void menuItems()
    {
        UIProvider ui;
        QSignalSpy changed(&ui, &UIProvider::menuChanged);
        ui.setItem(3, QStringLiteral("a"), true);
        ui.setItem(4, QStringLiteral("b"), false);
        // Setting number 3 again keeps two entries: 3's entry now carries "c" and sits after 4's,
        // at index 1.
        ui.setItem(3, QStringLiteral("c"), true);
        QCOMPARE(ui.items.size(), 2);
        QCOMPARE(ui.items[1].number, 3);
        QCOMPARE(ui.items[1].text, QStringLiteral("c"));
        ui.setItemRepeat(9, true); // no such item: still announced
        // Three setItem calls and the setItemRepeat make four menuChanged signals.
        QCOMPARE(changed.size(), 4);
        // setMenu drops every item and stores the new handle.
        ui.setMenu(2);
        QCOMPARE(ui.items.size(), 0);
        QCOMPARE(ui.menuHandle, 2);
        QSignalSpy screen(&ui, &UIProvider::screenChanged);
        ui.setScreen(7, true);
        QCOMPARE(screen.size(), 1);
        QCOMPARE(ui.screenId, 7);
        QVERIFY(ui.cyclic);
    }
};

// Runs under a core application only, so the model is tested without any window.
QTEST_GUILESS_MAIN(TestInpaScreen)
#include "tst_inpascreen.moc"
