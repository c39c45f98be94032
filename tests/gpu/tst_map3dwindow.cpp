// The 3D surface map on a virtual X display: combos from the reported job, samples through the
// finished-job ring into the grid, the resolution setting, and the rendered surface.
#include "base/appsettings.h"
#include "gpu/map3dwindow.h"
#include "jobs/datareceiver.h"
#include "jobs/jobringbuffer.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QtDataVisualization/Q3DSurface>
#include <QtDataVisualization/QSurfaceDataProxy>
#include <QtDataVisualization/QValue3DAxis>
#include <cmath>

namespace {

CJobResult real(const QByteArray &name, double v, const QByteArray &unit = {})
{
    CJobResult r;
    r.name = name;
    r.type = "real";
    r.format = FormatReal;
    r.realValue = v;
    r.unit = unit;
    return r;
}

CJob mapJob(double rpm, double load, double value)
{
    CJob j("MAPECU", "STATUS_MAP");
    CJobResult text;
    text.name = "STATUS_TEXT";
    text.format = FormatText;
    j.results << real("STAT_DREHZAHL_WERT", rpm, "rpm") << text << real("STAT_LAST_WERT", load, "%")
              << real("STAT_ZUENDWINKEL_WERT", value, "deg");
    return j;
}

int nonBackgroundPixels(const QImage &image)
{
    const QRgb corner = image.pixel(0, 0);
    int count = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            count += image.pixel(x, y) != corner;
    return count;
}

} // namespace

class TestMap3DWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
    }

    void axisTickText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<QString>("text");
        QTest::newRow("quarters") << 0.25 << 0.0 << 1.0 << "0.25";
        QTest::newRow("rpm map") << 945.0 << 0.0 << 1890.0 << "945";
        QTest::newRow("residue below zero") << -1e-7 << -1e-7 << 1.0 << "0.00";
        QTest::newRow("padded height axis") << -0.05 << -0.05 << 1.05 << QStringLiteral("\u22120.050");
        QTest::newRow("lowest of -1.1..1.1") << -1.1 << -1.1 << 1.1 << QStringLiteral("\u22121.10");
        QTest::newRow("second of -1.1..1.1") << -0.55 << -1.1 << 1.1 << QStringLiteral("\u22120.55");
        QTest::newRow("middle of -1.1..1.1") << 0.0 << -1.1 << 1.1 << "0.00";
        QTest::newRow("highest of -1.1..1.1") << 1.1 << -1.1 << 1.1 << "1.10";
        QTest::newRow("lowest of -1..1") << -1.0 << -1.0 << 1.0 << QStringLiteral("\u22121.0");
        QTest::newRow("all below zero") << -7500.0 << -9000.0 << -3000.0 << QStringLiteral("\u22127500");
        QTest::newRow("not a tick") << 0.3 << 0.0 << 1.0 << QString();
        QTest::newRow("empty range") << 1.0 << 1.0 << 1.0 << QString();
    }
    // Four segments a side: every tick readable and exact enough, never "-0.00"; below zero with the
    // minus sign the chart draws (its textures lost the hyphen-minus, so -1.1 read as 1.1).
    void axisTickText()
    {
        QFETCH(double, value);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(QString, text);
        QCOMPARE(Map3DWindow::axisTickText(value, min, max, 4), text);
    }

    // The labels the axes show for data below zero: every negative tick with its minus sign.
    void axisLabelsBelowZero_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<QStringList>("heights");
        const QString minus(QChar(0x2212));
        QTest::newRow("-1.1..1.1") << -1.1 << 1.1
                                   << QStringList{minus + "1.21", minus + "0.61", "0.00", "0.61", "1.21"};
        QTest::newRow("all below zero") << -20.0 << -10.0
                                        << QStringList{minus + "20.50", minus + "17.75", minus + "15.00",
                                                       minus + "12.25", minus + "9.50"};
    }
    void axisLabelsBelowZero()
    {
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(QStringList, heights);
        Map3DWindow w;
        CJob job = mapJob(1000, 20, 5);
        w.onNewJob(&job);
        w.handleSampleMainThread(-1, -1, low);
        w.handleSampleMainThread(1, 1, high);
        w.refreshSurface();
        const QString minus(QChar(0x2212));
        QCOMPARE(w.axisX()->labels(), (QStringList{minus + "1.0", minus + "0.5", "0.0", "0.5", "1.0"}));
        QCOMPARE(w.axisY()->labels(), heights);
        for (const QString &label : w.axisY()->labels())
            QVERIFY2(!label.contains(QLatin1Char('-')), qPrintable(label));
    }

    void combosFollowTheReportedJob()
    {
        Map3DWindow w;
        CJob job = mapJob(1000, 20, 5);
        w.onNewJob(&job);
        auto *x = w.findChild<QComboBox *>("comboX");
        auto *y = w.findChild<QComboBox *>("comboY");
        auto *z = w.findChild<QComboBox *>("comboZ");
        QCOMPARE(x->count(), 3); // the text result is not offered
        QCOMPARE(x->currentText(), QString("DREHZAHL [rpm]"));
        QCOMPARE(y->currentText(), QString("LAST [%]"));
        QCOMPARE(z->currentText(), QString("ZUENDWINKEL [deg]"));
        QCOMPARE(w.axisX()->title(), QString("DREHZAHL [rpm]"));
        QCOMPARE(w.axisY()->title(), QString("ZUENDWINKEL [deg]"));
        QCOMPARE(w.axisZ()->title(), QString("LAST [%]"));

        // A job that still has the Y result keeps it selected; the others fall back.
        CJob kept("MAPECU", "KEPT");
        kept.results << real("A", 1) << real("STAT_LAST_WERT", 2);
        w.onNewJob(&kept);
        QCOMPARE(x->currentData().toByteArray(), QByteArray("A"));
        QCOMPARE(y->currentData().toByteArray(), QByteArray("STAT_LAST_WERT"));
        QCOMPARE(z->currentData().toByteArray(), QByteArray("A"));

        // Two numeric results only, in a fresh window: X = A, Y = B, Z = A.
        Map3DWindow fresh;
        CJob two("MAPECU", "TWO");
        two.results << real("A", 1) << real("B", 2);
        fresh.onNewJob(&two);
        QCOMPARE(fresh.findChild<QComboBox *>("comboX")->currentData().toByteArray(), QByteArray("A"));
        QCOMPARE(fresh.findChild<QComboBox *>("comboY")->currentData().toByteArray(), QByteArray("B"));
        QCOMPARE(fresh.findChild<QComboBox *>("comboZ")->currentData().toByteArray(), QByteArray("A"));
    }

    void comboChangeEmptiesTheGrid()
    {
        Map3DWindow w;
        CJob job = mapJob(1000, 20, 5);
        w.onNewJob(&job);
        w.handleSampleMainThread(1000, 20, 5);
        w.handleSampleMainThread(3000, 80, 7);
        QCOMPARE(w.grid().filledCount(), 2);
        w.findChild<QComboBox *>("comboZ")->setCurrentIndex(0);
        QVERIFY(!w.grid().boundsSet());
        QCOMPARE(w.grid().filledCount(), 0);
    }

    void resolutionIsStored()
    {
        AppSettings::instance().setValue("3dsurface", "gridResolution", 200);
        {
            Map3DWindow w;
            QCOMPARE(w.grid().resolution(), 128);
        }
        AppSettings::instance().setValue("3dsurface", "gridResolution", 48);
        Map3DWindow w;
        w.handleSampleMainThread(0, 0, 1);
        w.handleSampleMainThread(47, 47, 2);
        auto *spin = w.findChild<QSpinBox *>("spinResolution");
        QCOMPARE(spin->text(), QString::fromUtf8("48 × 48"));
        spin->setValue(56);
        QCOMPARE(w.grid().resolution(), 56);
        QVERIFY(w.grid().isFilled(55, 55));
        QCOMPARE(spin->text(), QString::fromUtf8("56 × 56"));
        QCOMPARE(AppSettings::instance().value("3dsurface", "gridResolution").toInt(), 56);
        QCOMPARE(w.proxy()->rowCount(), 56);
    }

    // Jobs published into the ring reach the grid through the receiver; the surface is rebuilt
    // on the GUI thread and renders.
    void liveSamplesDrawTheSurface()
    {
        Map3DWindow w;
        w.resize(700, 500);
        w.startReceiver();
        w.setJob(CJob());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        const QImage placeholder = w.graph()->renderToImage(0, QSize(320, 240));
        CJob first = mapJob(1000, 20, 5);
        JobRingBuffer::instance().push(JobPtr::create(first), 0);
        // The first job fills the combos; samples count from then on.
        QTRY_COMPARE(w.findChild<QComboBox *>("comboX")->count(), 3);
        const int count = 400;
        for (int i = 1; i <= count; ++i) {
            const double rpm = 1000 + (i % 20) * 250;
            const double load = 20 + (i / 20) * 4.0;
            JobRingBuffer::instance().push(JobPtr::create(mapJob(rpm, load, std::sin(i * 0.1) * 10)), 0);
        }
        QTRY_COMPARE(w.receiver()->receivedCount(), quint64(count + 1));
        QTRY_COMPARE(w.sampleCount(), quint64(count));
        // The last sample sits in its cell.
        const double lastLoad = 20 + (count / 20) * 4.0, lastRpm = 1000 + (count % 20) * 250;
        const Map3DGrid &g = w.grid();
        QCOMPARE(g.value(g.rowOf(lastLoad), g.columnOf(lastRpm)), float(std::sin(count * 0.1) * 10));
        QTRY_COMPARE(w.proxy()->rowCount(), g.resolution());
        QCOMPARE(w.axisX()->min(), 1000.0f);
        QCOMPARE(w.axisX()->max(), 5750.0f);
        const QImage surface = w.graph()->renderToImage(0, QSize(320, 240));
        QVERIFY(!surface.isNull());
        QVERIFY(nonBackgroundPixels(surface) > 1000);
        QVERIFY(surface != placeholder);
    }

    // A sample inside the bounds changes its cell alone: that one item reaches the drawn surface
    // without a new array, and the picture is the one a whole new surface of the same data gives.
    void changedCellReachesThePicture()
    {
        CJob job = mapJob(1000, 20, 5);
        const auto prepared = [&job](Map3DWindow &w) {
            w.resize(700, 500);
            w.show();
            w.onNewJob(&job);
            w.handleSampleMainThread(1000, 20, 5);
            w.handleSampleMainThread(3000, 80, 7);
            w.handleSampleMainThread(2000, 50, 6);
        };
        Map3DWindow w;
        prepared(w);
        w.refreshSurface();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        const QImage before = w.graph()->renderToImage(0, QSize(320, 240));
        QSignalSpy resets(w.proxy(), &QSurfaceDataProxy::arrayReset);
        QSignalSpy items(w.proxy(), &QSurfaceDataProxy::itemChanged);
        w.handleSampleMainThread(2500, 35, 5.5);
        w.refreshSurface();
        QCOMPARE(resets.count(), 0);
        QCOMPARE(items.count(), 1);
        const Map3DGrid &g = w.grid();
        const int row = g.rowOf(35), column = g.columnOf(2500);
        QCOMPARE(items.first().value(0).toInt(), row);
        QCOMPARE(items.first().value(1).toInt(), column);
        QCOMPARE(w.proxy()->itemAt(row, column)->y(), 5.5f);
        const QImage after = w.graph()->renderToImage(0, QSize(320, 240));
        QVERIFY(after != before);

        // The same four samples drawn as one new surface.
        Map3DWindow whole;
        prepared(whole);
        whole.handleSampleMainThread(2500, 35, 5.5);
        whole.refreshSurface();
        QVERIFY(QTest::qWaitForWindowExposed(&whole, 30000));
        QCOMPARE(whole.graph()->renderToImage(0, QSize(320, 240)), after);
    }

    // The renderer is warmed up off screen before the window's first frame; what the window then
    // holds and shows is what it held before: the placeholder, or the surface of the samples taken.
    void firstFrameKeepsTheShownData_data()
    {
        QTest::addColumn<bool>("samplesFirst");
        QTest::newRow("placeholder") << false;
        QTest::newRow("surface") << true;
    }
    void firstFrameKeepsTheShownData()
    {
        QFETCH(bool, samplesFirst);
        AppSettings::instance().setValue("3dsurface", "gridResolution", 64);
        Map3DWindow w;
        w.resize(700, 500);
        CJob job = mapJob(1000, 20, 5);
        if (samplesFirst) {
            w.onNewJob(&job);
            w.handleSampleMainThread(1000, 20, 5);
            w.handleSampleMainThread(3000, 80, 7);
            w.handleSampleMainThread(2000, 50, 6);
            w.refreshSurface();
        }
        const int rows = w.proxy()->rowCount();
        QCOMPARE(rows, samplesFirst ? 64 : 2);
        std::vector<QVector3D> before;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < rows; ++c)
                before.push_back(w.proxy()->itemAt(r, c)->position());
        QVERIFY(!w.rendererWarm());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        QTRY_VERIFY(w.rendererWarm()); // the first frame is under way
        QCOMPARE(w.proxy()->rowCount(), rows);
        QCOMPARE(w.proxy()->columnCount(), rows);
        std::vector<QVector3D> after;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < rows; ++c)
                after.push_back(w.proxy()->itemAt(r, c)->position());
        QVERIFY(after == before);
        AppSettings::instance().setValue("3dsurface", "gridResolution", 48);
    }

    // Rebuilds pause for one frame, or twice the cost of the last drawn frame when drawing is
    // slow, up to half a second; a fast frame brings the short pause back.
    void slowFramesSpaceTheRebuilds_data()
    {
        QTest::addColumn<QList<int>>("frameCosts");
        QTest::addColumn<int>("interval");
        QTest::newRow("untimed") << QList<int>{} << 30;
        QTest::newRow("fast") << QList<int>{5} << 30;
        QTest::newRow("slow") << QList<int>{40} << 80;
        QTest::newRow("very slow") << QList<int>{900} << 500;
        QTest::newRow("recovered") << QList<int>{900, 8} << 30;
    }
    void slowFramesSpaceTheRebuilds()
    {
        QFETCH(QList<int>, frameCosts);
        QFETCH(int, interval);
        Map3DWindow w;
        for (int ms : frameCosts)
            w.noteFrameCost(ms);
        QCOMPARE(w.refreshInterval(), interval);
        // Samples still reach the surface after a long pause.
        CJob job = mapJob(1000, 20, 5);
        w.onNewJob(&job);
        w.handleSampleMainThread(1000, 20, 5);
        w.handleSampleMainThread(3000, 80, 7);
        QTRY_COMPARE(w.proxy()->rowCount(), w.grid().resolution());
    }

    // Samples come from the job whose results the combos offer, on its own ECU only.
    void samplesFromTheOfferedJobOnly_data()
    {
        QTest::addColumn<QByteArray>("ecu");
        QTest::addColumn<QByteArray>("jobName");
        QTest::addColumn<int>("samples");
        QTest::newRow("the offered job") << QByteArray("MAPECU") << QByteArray("STATUS_MAP") << 1;
        QTest::newRow("same job name, another ECU")
            << QByteArray("OTHERECU") << QByteArray("STATUS_MAP") << 0;
        QTest::newRow("another job, same results") << QByteArray("MAPECU") << QByteArray("STATUS_MAP2") << 0;
    }
    void samplesFromTheOfferedJobOnly()
    {
        QFETCH(QByteArray, ecu);
        QFETCH(QByteArray, jobName);
        QFETCH(int, samples);
        Map3DWindow w;
        CJob offered = mapJob(1000, 20, 5);
        w.onNewJob(&offered);
        QCoreApplication::sendPostedEvents(&w);
        CJob other = mapJob(2000, 30, 6);
        other.ecu = ecu;
        other.jobName = jobName;
        w.handleJobResult(JobPtr::create(other));
        QCoreApplication::sendPostedEvents(&w);
        QCOMPARE(w.sampleCount(), quint64(samples));
    }

    void failedJobsGiveNoSample()
    {
        Map3DWindow w;
        w.startReceiver();
        CJob job = mapJob(1000, 20, 5);
        w.onNewJob(&job);
        JobRingBuffer::instance().push(JobPtr::create(mapJob(2000, 30, 6)), 7);
        JobRingBuffer::instance().push(JobPtr::create(mapJob(2000, 30, 6)), 0);
        QTRY_COMPARE(w.sampleCount(), quint64(1));
        QTest::qWait(50);
        QCOMPARE(w.sampleCount(), quint64(1));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestMap3DWindow)
#include "tst_map3dwindow.moc"
