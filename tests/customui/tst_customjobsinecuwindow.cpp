// The user's custom jobs in the ECU Jobs window: read from config/customjobs.xml beside korvu.ini,
// listed on top of the ECU's jobs, their argument items named from the ECU's argument table.
#include "custom/customjobsprovider.h"
#include "ecucatalogue.h"
#include "ecuui/ecujoblistwindow.h"
#include "ecuui/plotwindowfactory.h"
#include "jobs/cjob.h"

#include <QListWidget>
#include <QTest>
#include <QTextEdit>

namespace {

// Returns no window for any plot request, so the ECU window can be built without opening plots.
class NoPlots : public PlotWindowFactory
{
public:
    QWidget *createPlotWindow(CJob &, Qt::WindowFlags) override { return nullptr; }
};

// Builds one custom-job element for STATUS_BLOCK_LESEN. The fields are pasted in unescaped, so
// callers pass text that needs no XML escaping.
QByteArray entry(const QByteArray &ecu, const QByteArray &virtualName, const QByteArray &comment,
                 const QByteArray &argument)
{
    return "<customjob ecu=\"" + ecu + "\"><jobname>STATUS_BLOCK_LESEN</jobname><virtualname>" + virtualName +
           "</virtualname><comment>" + comment + "</comment><argument>" + argument +
           "</argument></customjob>\n";
}

} // namespace

// Builds an ECU catalogue, enters it, and writes a custom-jobs file with two DME jobs and one GW
// job.
class TestCustomJobsInEcuWindow : public QObject
{
    Q_OBJECT
    EcuCatalogue m_catalogue;
    // Holds the directory from before the catalogue is entered, so that cleanupTestCase can return
    // to it.
    QString m_previousCwd;

private slots:
    void initTestCase()
    {
        m_previousCwd = QDir::currentPath();
        QVERIFY(m_catalogue.build());
        QVERIFY(m_catalogue.enter());
        // The DME SET_1 argument ends with three items. Two are addresses found in DME's argument
        // table, one written 0x and one 0X, and FFFF has no entry.
        QVERIFY(m_catalogue.write(
            QStringLiteral("config/customjobs.xml"),
            "<?xml version=\"1.0\"?>\n<customjobs>\n" +
                entry("DME", "SET_1", "Engine speed set", "3;JA;ID;0x0A1B;0X0C2D;FFFF") +
                entry("GW", "SET_1", "Gateway set", "3;JA;ID") +
                entry("DME", "SET_2", "Temperatures", "3;JA;ID;0X0C2D") + "</customjobs>\n"));
    }
    // Restores the working directory saved before enter().
    void cleanupTestCase() { QDir::setCurrent(m_previousCwd); }

    void customJobsOnTopWithNamedItems()
    {
        NoPlots plots;
        EcuJobListWindow window(plots);
        // The custom jobs come from this provider, which reads config/customjobs.xml in the
        // entered catalogue.
        window.setCustomJobSource(std::make_shared<CustomJobsProvider>());
        window.show();
        // The ECU list loads in the background, so the test waits for it for up to 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(window.isEcuListLoaded(), 20000);
        window.selectEcu(QStringLiteral("DME"));

        auto *list = window.findChild<QListWidget *>(QStringLiteral("listJobs"));
        auto *detail = window.findChild<QTextEdit *>(QStringLiteral("detailView"));
        QVERIFY(list && detail);
        // The list has five items: both DME custom jobs plus the ECU's own jobs.
        QCOMPARE(list->count(), 5);
        // Inserted one by one at the top: the file's last entry heads the list.
        QCOMPARE(list->item(0)->text(), QStringLiteral("Temperatures"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("Engine speed set"));
        // The custom role marks custom items, and the first plain job below them lacks it.
        QVERIFY(list->item(1)->data(EcuJobListWindow::CustomJobRole).toBool());
        QVERIFY(!list->item(2)->data(EcuJobListWindow::CustomJobRole).toBool());

        // Selecting SET_1 fills the detail view. There, each argument item gets its position, its
        // value and, when the table has it, a result name on separate lines.
        list->setCurrentRow(1);
        const QString text = detail->toPlainText();
        // Items 4 and 5 get their result names from the table, whether their prefix is 0x or 0X.
        QVERIFY2(text.contains(QLatin1String("4.\n0x0A1B\nSTAT_MOTORDREHZAHL_WERT")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("5.\n0X0C2D\nSTAT_TEMPERATUR_WERT")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("6.\nFFFF")), qPrintable(text));
        // FFFF is listed without a result name, since the table has no entry for it.
        QVERIFY(!text.contains(QLatin1String("FFFF\nSTAT")));

        // Switching ECUs rebuilds the list: GW shows only its one custom job above its own job,
        // with none of the DME entries.
        window.selectEcu(QStringLiteral("GW"));
        QCOMPARE(list->item(0)->text(), QStringLiteral("Gateway set"));
        QCOMPARE(list->count(), 2);
    }
};

QTEST_MAIN(TestCustomJobsInEcuWindow)
#include "tst_customjobsinecuwindow.moc"
