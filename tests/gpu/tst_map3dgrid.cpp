/*
 * Tests for Map3DGrid, a square grid that places (x, y, z) samples into cells by scaling x and y
 * into resolution−1 steps between the running bounds, and for Map3DWindow's static label helper.
 * Each slot builds its own grid, so no state carries between them. The first sample sets the
 * bounds, and later samples widen them and re-bin the filled cells. takeChanges reports either
 * "redraw everything" or the list of changed cells, and clears what it reports.
 */
#include "gpu/map3dgrid.h"
#include "gpu/map3dwindow.h"

#include <QTest>
#include <cmath>
#include <limits>

class TestMap3DGrid : public QObject
{
    Q_OBJECT
private slots:
    void firstSampleIsAPoint()
    {
        Map3DGrid grid(48);
        QVERIFY(!grid.boundsSet());
        QVERIFY(grid.addSample(1000, 20, 5));
        QVERIFY(grid.boundsSet());
        QCOMPARE(grid.xMin(), 1000.0);
        QCOMPARE(grid.xMax(), 1000.0);
        QCOMPARE(grid.yMin(), 20.0);
        QVERIFY(grid.isFilled(0, 0));
        QCOMPARE(grid.filledCount(), 1);
        // A single sample gives a zero span on both axes, so there is nothing to draw yet.
        QVERIFY(!grid.drawable());
    }

    void secondSampleSpansTheGrid()
    {
        Map3DGrid grid(48);
        grid.addSample(1000, 20, 5);
        grid.addSample(3000, 80, 7);
        QVERIFY(grid.drawable());
        QVERIFY(grid.isFilled(0, 0));
        QCOMPARE(grid.value(0, 0), 5.0f);
        QVERIFY(grid.isFilled(47, 47));
        QCOMPARE(grid.value(47, 47), 7.0f);
        QCOMPARE(grid.filledCount(), 2);
        // The height axis is padded by 5% of the z span on each side: the span is 7 − 5 = 2, so
        // 0.1 is added on each side, giving 4.9..7.1.
        QCOMPARE(grid.heightAxisMin(), 4.9);
        QCOMPARE(grid.heightAxisMax(), 7.1);

        const std::vector<QVector3D> points = grid.surfacePoints();
        // The points come row by row and hold (x, height, y): x goes to X, z goes to the height
        // axis, and y goes to depth.
        QCOMPARE(points.size(), size_t(48 * 48));
        QCOMPARE(points.front(), QVector3D(1000, 5, 20));
        QCOMPARE(points.back(), QVector3D(3000, 7, 80));
        // Row 1 lies at y 20 + 60/47; empty cells sit at the lowest z.
        QCOMPARE(points[48 + 3].z(), float(20 + 60.0 / 47));
        // Every cell between the two filled corners is empty, so it sits at zMin, which is 5.
        for (size_t i = 1; i + 1 < points.size(); ++i)
            QCOMPARE(points[i].y(), 5.0f);
    }

    void growingRangeRebinsCells()
    {
        Map3DGrid grid(16);
        grid.addSample(0, 0, 1);
        grid.addSample(10, 10, 2);
        grid.addSample(5, 5, 3); // column and row round(7.5) = 8
        QVERIFY(grid.isFilled(8, 8));
        grid.addSample(20, 20, 4);
        // Old centres 0, 5.33 and 10 over the new span 0..20 at 15 steps: 0, 4 (4.5 truncated), 8.
        QCOMPARE(grid.filledCount(), 4);
        QCOMPARE(grid.value(0, 0), 1.0f);
        QCOMPARE(grid.value(4, 4), 3.0f);
        QCOMPARE(grid.value(8, 8), 2.0f);
        QCOMPARE(grid.value(15, 15), 4.0f);
        // Widening to the left moves everything right.
        grid.addSample(-20, 20, 9);
        QVERIFY(grid.isFilled(0, 8));
        // The new sample (-20, 20) is at the left edge of x and the top of y, so it lands at row
        // 15, column 0.
        QVERIFY(grid.isFilled(15, 0));
    }

    void laterSampleOverwritesCell()
    {
        Map3DGrid grid(16);
        grid.addSample(0, 0, 1);
        grid.addSample(10, 10, 2);
        // A second sample in the same cell replaces the value instead of averaging it, and zMax
        // follows the new value.
        grid.addSample(10, 10, 6);
        QCOMPARE(grid.value(15, 15), 6.0f);
        QCOMPARE(grid.zMax(), 6.0);
    }

    void nonFiniteSamplesIgnored()
    {
        Map3DGrid grid(16);
        grid.addSample(0, 0, 1);
        // A NaN or infinite coordinate makes addSample return false and leaves the bounds and
        // cells untouched.
        QVERIFY(!grid.addSample(std::numeric_limits<double>::quiet_NaN(), 5, 5));
        QVERIFY(!grid.addSample(1, std::numeric_limits<double>::infinity(), 5));
        QCOMPARE(grid.xMax(), 0.0);
        QCOMPARE(grid.filledCount(), 1);
    }

    void resetUnsetsBounds()
    {
        Map3DGrid grid(16);
        grid.addSample(0, 0, 1);
        grid.addSample(10, 10, 2);
        grid.reset();
        QVERIFY(!grid.boundsSet());
        QCOMPARE(grid.filledCount(), 0);
        QVERIFY(!grid.drawable());
    }

    void resolutionResamples()
    {
        Map3DGrid grid(48);
        grid.addSample(0, 0, 1);
        grid.addSample(47, 47, 2);
        grid.addSample(20, 10, 3); // column 20, row 10
        QVERIFY(grid.isFilled(10, 20));
        // Filled cells are resampled into the new size; the call returns false when the resolution
        // is already the requested one.
        QVERIFY(grid.setResolution(56));
        QCOMPARE(grid.resolution(), 56);
        QCOMPARE(grid.filledCount(), 3);
        QVERIFY(grid.isFilled(0, 0));
        QVERIFY(grid.isFilled(55, 55));
        // 55 * 10 / 47 = 11.7 -> 12; 55 * 20 / 47 = 23.4 -> 23
        QCOMPARE(grid.value(12, 23), 3.0f);
        QVERIFY(!grid.setResolution(56));
    }

    // After a grid spanning 0..15 by 0..15 with z 1..4 was taken, what a change leaves to draw:
    // every point, or the changed cells alone (each once).
    void changesSinceTaken_data()
    {
        QTest::addColumn<QList<QVector3D>>("samples"); // x, y, z
        QTest::addColumn<int>("resolution");           // 0: unchanged
        QTest::addColumn<bool>("reset");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QList<int>>("cells");
        using V = QVector3D;
        QTest::newRow("nothing") << QList<V>{} << 0 << false << false << QList<int>{};
        // The grid spans 0..15 at 16 cells, so each unit is one cell and (3, 2) is cell index row
        // × 16 + column = 35.
        QTest::newRow("one cell") << QList<V>{V(3, 2, 2)} << 0 << false << false << QList<int>{2 * 16 + 3};
        // A cell changed twice is listed once, and cells are listed in the order they first
        // changed.
        QTest::newRow("same cell twice") << QList<V>{V(3, 2, 2), V(3, 2, 3), V(5, 0, 4)} << 0 << false
                                         << false << QList<int>{2 * 16 + 3, 5};
        // A higher zMax leaves empty cells where they are, since they sit at zMin.
        QTest::newRow("higher z maximum")
            << QList<V>{V(3, 2, 9)} << 0 << false << false << QList<int>{2 * 16 + 3};
        // Empty cells sit at zMin, so lowering it moves every empty cell and the whole surface
        // must be redrawn.
        QTest::newRow("lower z minimum: empty cells move")
            << QList<V>{V(3, 2, 0)} << 0 << false << true << QList<int>{};
        QTest::newRow("wider x: re-binned")
            << QList<V>{V(3, 2, 2), V(30, 2, 2)} << 0 << false << true << QList<int>{};
        QTest::newRow("wider y: re-binned") << QList<V>{V(3, -1, 2)} << 0 << false << true << QList<int>{};
        QTest::newRow("new resolution") << QList<V>{V(3, 2, 2)} << 32 << false << true << QList<int>{};
        QTest::newRow("reset") << QList<V>{} << 0 << true << true << QList<int>{};
    }
    void changesSinceTaken()
    {
        QFETCH(QList<QVector3D>, samples);
        QFETCH(int, resolution);
        QFETCH(bool, reset);
        QFETCH(bool, all);
        QFETCH(QList<int>, cells);
        Map3DGrid grid(16);
        grid.addSample(0, 0, 1);
        grid.addSample(15, 15, 4);
        // The stale 99 shows that takeChanges clears the vector even when it reports everything.
        std::vector<int> changed{99};
        // The first take after the bounds are set reports everything and lists no cells.
        QVERIFY(grid.takeChanges(&changed)); // new bounds: everything
        QVERIFY(changed.empty());
        QVERIFY(!grid.takeChanges(&changed));
        QVERIFY(changed.empty());

        for (const QVector3D &s : samples)
            grid.addSample(s.x(), s.y(), s.z());
        if (resolution)
            grid.setResolution(resolution);
        if (reset)
            grid.reset();
        // A resolution change or a reset also counts as everything, with no cell list.
        QCOMPARE(grid.takeChanges(&changed), all);
        QCOMPARE(QList<int>(changed.begin(), changed.end()), cells);
        // Taken: nothing is left, and a later cell counts again.
        QVERIFY(!grid.takeChanges(&changed));
        QVERIFY(changed.empty());
        // After a cell-only take, the same cell is reported again; a whole take would return true
        // instead.
        if (!all) {
            grid.addSample(3, 2, 2);
            QVERIFY(!grid.takeChanges(&changed));
            QCOMPARE(QList<int>(changed.begin(), changed.end()), QList<int>{2 * 16 + 3});
        }
    }

    void clampResolution_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("used");
        // Resolutions are clamped to the range 16..128.
        QTest::newRow("too large") << 200 << 128;
        QTest::newRow("too small") << 8 << 16;
        QTest::newRow("default") << 48 << 48;
    }
    void clampResolution()
    {
        QFETCH(int, stored);
        QFETCH(int, used);
        QCOMPARE(Map3DGrid::clampResolution(stored), used);
        // The constructor applies the same clamp as the static helper.
        QCOMPARE(Map3DGrid(stored).resolution(), used);
    }

    void fieldLabels_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<bool>("translate");
        QTest::addColumn<QString>("label");
        // The leading STATUS_ or STAT_ and the trailing _WERT are stripped, and a non-empty unit
        // is appended in brackets.
        QTest::newRow("stripped with unit") << QByteArray("STATUS_OEL_WERT") << QByteArray()
                                            << QByteArray("°C") << false << QString::fromUtf8("OEL [°C]");
        // Stripping ignores case and keeps the remaining text as it was written.
        QTest::newRow("lower case") << QByteArray("stat_drehzahl_wert") << QByteArray() << QByteArray()
                                    << false << QString("drehzahl");
        QTest::newRow("translated") << QByteArray("STAT_MOTORTEMP_WERT") << QByteArray("Engine temp")
                                    << QByteArray("C") << true << QString("Engine temp [C]");
        // Translating with an empty display text falls back to the raw name, unstripped.
        QTest::newRow("translate without text")
            << QByteArray("STAT_X_WERT") << QByteArray() << QByteArray() << true << QString("STAT_X_WERT");
    }
    void fieldLabels()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, unit);
        QFETCH(bool, translate);
        QFETCH(QString, label);
        CJobResult r;
        r.name = name;
        r.displayName = display;
        r.unit = unit;
        QCOMPARE(Map3DWindow::fieldLabel(r, translate), label);
    }
};

// The grid tests need no display, so the application runs without a GUI.
QTEST_GUILESS_MAIN(TestMap3DGrid)
#include "tst_map3dgrid.moc"
