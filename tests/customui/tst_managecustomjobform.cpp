// The Custom jobs window on generated ECU files: picking ECUs and jobs, the argument rows,
// new, changed, deleted and started jobs, and what the file holds after each action.
#include "base/translationmgr.h"
#include "customjobsfile.h"
#include "customui/customjobformhost.h"
#include "customui/managecustomjobform.h"
#include "customui/prgtabletest.h"
#include "ecucatalogue.h"
#include "ecuui/plotwindowfactory.h"
#include "jobs/jobqueue.h"
#include "logcapture.h"
#include "qmcatalogue.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

#include <functional>

using CustomJobsFile::entries;

namespace {

// Plays both the plot factory and the form's host. It records every plotted job, owns each plot
// widget it makes, and records the widgets the form adds as subwindows. It reports ecu as the
// selected ECU.
class FakeMainWindow : public PlotWindowFactory, public CustomJobFormHost
{
public:
    QWidget *createPlotWindow(CJob &job, Qt::WindowFlags) override
    {
        plotted << job;
        // Keeping ownership here deletes the plot widgets together with the fake.
        windows.emplace_back(new QWidget);
        return windows.back().get();
    }
    QString selectedEcu() const override { return ecu; }
    QMdiSubWindow *addSubWindow(QWidget *widget) override
    {
        // QPointer entries turn null once a recorded widget is deleted elsewhere.
        added << widget;
        // There is no MDI area, so no subwindow is returned.
        return nullptr;
    }
    QString ecu;
    QList<CJob> plotted;
    std::vector<std::unique_ptr<QWidget>> windows;
    QList<QPointer<QWidget>> added;
};

// The entries take the form ECU|job|virtual name|comment|argument. Speed ends with 0x0A1B, found
// in DME's table, and NOPE, which is not.
const QString Speed = QStringLiteral("DME|STATUS_BLOCK_LESEN|SET_1|Speed|3;JA;ID;0x0A1B;NOPE");
const QString Oil = QStringLiteral("MSD|STATUS_MESSWERTBLOCK_LESEN|SET_2|Oil|3;0x4A01");
// Both lists 0x4A01 twice, so deleting it can be checked to remove every copy.
const QString Both = QStringLiteral("MSD|STATUS_MESSWERTBLOCK_LESEN|SET_10|Both|3;0x4A01;0x4A02;0x4A01");
// Empty has an empty argument. Its virtual name does not start with SET_.
const QString Empty = QStringLiteral("MSD|STATUS_MESSWERTBLOCK_LESEN|MYSET_3|Empty|");
const QString Boost = QStringLiteral("MEV|MW_SELECT_LESEN_NORM|SET_1|Boost|");
const QString Lone = QStringLiteral("ZED|STATUS_BLOCK_LESEN|SET_1|Lone|3;JA;ID");
// The list is in file order, and the expected lists in keep calls are compared against the same
// order.
const QStringList Initial = {Lone, Oil, Speed, Both, Empty, Boost};

} // namespace

// Every test starts from the same file, which init writes. After each change, the file is kept
// with the entries it should hold, and the last test checks all kept files with a second parser.
class TestManageCustomJobForm : public QObject
{
    Q_OBJECT
    EcuCatalogue m_catalogue;
    QString m_previousCwd;
    // Collects a labelled copy of the file plus the expected entries after each test that changes
    // it, or that must not change it.
    CustomJobsFile::Snapshots m_snapshots;
    std::unique_ptr<FakeMainWindow> m_main;

    QString configFile() const { return m_catalogue.path(QStringLiteral("config/customjobs.xml")); }

    // The fake's ECU is set before the form is built, because opensOnItsEcu shows that the form
    // picks its ECU on construction.
    std::unique_ptr<ManageCustomJobForm> open(const QString &ecu)
    {
        m_main->ecu = ecu;
        auto form = std::make_unique<ManageCustomJobForm>(*m_main, *m_main);
        form->show();
        return form;
    }
    static QComboBox *combo(QWidget *form, const char *name) { return form->findChild<QComboBox *>(name); }
    static QStringList texts(const QComboBox *box)
    {
        QStringList list;
        for (int i = 0; i < box->count(); ++i)
            list << box->itemText(i);
        return list;
    }
    static QAbstractItemModel *rows(QWidget *form)
    {
        return form->findChild<QTableView *>("tableView")->model();
    }
    static QString cell(QWidget *form, int row, int column)
    {
        return rows(form)->index(row, column).data().toString();
    }
    // setCurrentIndex does not emit activated, which Qt emits only for user choices. Emitting it
    // here gives the form the same signal a click would.
    static void choose(QComboBox *box, const QString &text)
    {
        const int index = box->findText(text);
        QVERIFY2(index >= 0, qPrintable(text));
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    // Runs the action on the next modal widget of that type (the dialog's exec waits meanwhile).
    template <typename T> void onNextModal(std::function<void(T *)> action)
    {
        // Polls every 5 ms from the event loop that the modal's exec runs. It must be armed before
        // the click that opens the modal, because that click does not return until the modal
        // closes. The timer stops and deletes itself on the first match, so the action runs once.
        auto *timer = new QTimer(this);
        timer->setInterval(5);
        connect(timer, &QTimer::timeout, this, [timer, action] {
            if (auto *widget = qobject_cast<T *>(QApplication::activeModalWidget())) {
                timer->stop();
                timer->deleteLater();
                action(widget);
            }
        });
        timer->start();
    }
    // Records the current file under a label, along with the entries it is expected to hold.
    void keep(const QString &label, const QStringList &expected)
    {
        m_snapshots.keep(configFile(), label, expected);
    }

private slots:
    void initTestCase()
    {
        m_previousCwd = QDir::currentPath();
        QVERIFY(m_catalogue.build());
        QVERIFY(m_catalogue.enter());
        PrgWriter msd;
        msd.addJob("IDENT");
        msd.addJob("STATUS_MESSWERTBLOCK_LESEN");
        // MSD's ID column holds the addresses the MSD jobs use. Its RESULTNAME OEL is a short name
        // that the form wraps as STAT_OEL_WERT to look up a translation.
        msd.addTable("MESSWERTETAB", {{"ARG", "MUL", "ID", "LABEL", "RESULTNAME", "INFO"},
                                      {"IOEL", "1", "0x4A01", "OELTEMP", "OEL", "Oil temperature"},
                                      {"IDREH", "1", "0x4A02", "RPM", "STAT_DREHZAHL_WERT", "Engine speed"}});
        QVERIFY(msd.write(m_catalogue.path(QStringLiteral("ecu/MSD.prg"))));
        PrgWriter mev;
        mev.addJob("MW_SELECT_LESEN_NORM");
        // MEV's table has both ADR and ADR_ALT columns, and hexAddressLosesItsPrefix expects the
        // value from ADR_ALT.
        mev.addTable("BETRIEBSWTAB", {{"NAME", "ADR", "ADR_ALT", "LNAME", "DIV"},
                                      {"LADEDRUCK", "0x0001", "0x1A2B", "Boost pressure", "10"}});
        QVERIFY(mev.write(m_catalogue.path(QStringLiteral("ecu/MEV.prg"))));
        // Gives English texts for two result names, which argumentRows shows in its Global
        // translation column.
        QVERIFY(QmCatalogue::write(m_catalogue.path(QStringLiteral("translations/jobs_all_en_EN.qm")),
                                   {{"RES_L", "STAT_OEL_WERT", "Oil temperature (catalogue)"},
                                    {"RES_L", "STAT_MOTORDREHZAHL_WERT", "Engine speed (catalogue)"}}));
        // getInstance creates the manager before reload reads the catalogue just written.
        TranslationMgr::getInstance();
        QVERIFY(TranslationMgr::reload());
        m_main = std::make_unique<FakeMainWindow>();
    }
    void cleanupTestCase()
    {
        // The fake, with its plot widgets, is deleted while the application still exists, before
        // the directory is restored.
        m_main.reset();
        QDir::setCurrent(m_previousCwd);
    }
    void init()
    {
        // Write permission comes back first, because failedSaveIsShown leaves the file read-only
        // and the rewrite below would otherwise fail.
        QFile::setPermissions(configFile(), QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(m_catalogue.write(QStringLiteral("config/customjobs.xml"),
                                  "<?xml version=\"1.0\"?>\n<customjobs>\n" + entries(Initial) +
                                      "</customjobs>\n"));
        // Clearing the last plotted ECU keeps one test's value from steering where the next form
        // opens.
        AppSettings::instance().setValue("windows", "lastPlotEcu", QString());
    }

    void opensOnItsEcu_data()
    {
        // Each row gives the selected ECU, the stored last-plot ECU, the expected ECU list, the
        // ECU shown and the job comments listed for it.
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("lastPlot");
        QTest::addColumn<QStringList>("ecus");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("jobs");
        // GW has no custom jobs, yet as the selected ECU it is added at the end of the list and
        // opens with no jobs.
        QTest::newRow("current ECU without jobs is added")
            << "GW"
            << "MSD" << QStringList{"DME", "MEV", "MSD", "ZED", "GW"} << "GW" << QStringList();
        // With no selected ECU, the last-plot ECU decides, here MSD with its three jobs in file
        // order.
        QTest::newRow("last plot ECU without a current one")
            << ""
            << "MSD" << QStringList{"DME", "MEV", "MSD", "ZED"} << "MSD"
            << QStringList{"Oil", "Both", "Empty"};
        // With neither set, the first listed ECU, DME, is shown.
        QTest::newRow("first ECU without either")
            << ""
            << "" << QStringList{"DME", "MEV", "MSD", "ZED"} << "DME" << QStringList{"Speed"};
    }
    void opensOnItsEcu()
    {
        QFETCH(QString, selected);
        QFETCH(QString, lastPlot);
        QFETCH(QStringList, ecus);
        QFETCH(QString, current);
        QFETCH(QStringList, jobs);
        AppSettings::instance().setValue("windows", "lastPlotEcu", lastPlot);
        auto form = open(selected);
        QCOMPARE(form->windowTitle(), QStringLiteral("Custom jobs"));
        QCOMPARE(texts(combo(form.get(), "cmbEcu")), ecus);
        QCOMPARE(combo(form.get(), "cmbEcu")->currentText(), current);
        QCOMPARE(texts(combo(form.get(), "cmbJobs")), jobs);
        QCOMPARE(rows(form.get())->rowCount(), jobs.isEmpty() ? 0 : rows(form.get())->rowCount());
        if (jobs.isEmpty())
            QCOMPARE(rows(form.get())->rowCount(), 0);
    }

    // Speed's argument 3;JA;ID;0x0A1B;NOPE gives five rows. Items missing from the table show a
    // NOT FOUND text in column 0. A found item shows its value, its table name, the catalogue
    // translation and its result name.
    void argumentRows()
    {
        auto form = open(QStringLiteral("DME"));
        QCOMPARE(form->findChild<QLineEdit *>("txtJobName")->text(), QStringLiteral("STATUS_BLOCK_LESEN"));
        QCOMPARE(rows(form.get())->rowCount(), 5);
        QCOMPARE(rows(form.get())->headerData(2, Qt::Horizontal).toString(),
                 QStringLiteral("Global translation"));
        QCOMPARE(cell(form.get(), 0, 0), QStringLiteral("ARG '3' NOT FOUND IN TABLE"));
        QCOMPARE(cell(form.get(), 3, 0), QStringLiteral("0x0A1B"));
        QCOMPARE(cell(form.get(), 3, 1), QStringLiteral("DREHZAHL"));
        QCOMPARE(cell(form.get(), 3, 2), QStringLiteral("Engine speed (catalogue)"));
        QCOMPARE(cell(form.get(), 3, 3), QStringLiteral("STAT_MOTORDREHZAHL_WERT"));
        QCOMPARE(cell(form.get(), 4, 0), QStringLiteral("ARG 'NOPE' NOT FOUND IN TABLE"));

        // Another ECU's job: its table, its translation (short name wrapped as STAT_..._WERT).
        choose(combo(form.get(), "cmbEcu"), QStringLiteral("MSD"));
        // Switching to MSD shows its first job, Oil, whose argument 3;0x4A01 gives two rows. Row 1
        // takes its translation from the catalogue entry for STAT_OEL_WERT, which is built from
        // OEL.
        QCOMPARE(rows(form.get())->rowCount(), 2);
        QCOMPARE(cell(form.get(), 1, 1), QStringLiteral("IOEL"));
        QCOMPARE(cell(form.get(), 1, 2), QStringLiteral("Oil temperature (catalogue)"));
        QCOMPARE(cell(form.get(), 1, 3), QStringLiteral("Oil temperature"));

        // An empty STATUS_MESSWERTBLOCK_LESEN argument selects no column.
        LogCapture log("customjobform");
        // Choosing Empty clears the rows and logs the missing table argument exactly once.
        choose(combo(form.get(), "cmbJobs"), QStringLiteral("Empty"));
        QCOMPARE(rows(form.get())->rowCount(), 0);
        QCOMPARE(log.matching(QStringLiteral("tableArg NULL!")).size(), 1);

        // An ECU without custom jobs leaves nothing of the previous one on screen.
        choose(combo(form.get(), "cmbJobs"), QStringLiteral("Oil"));
        QCOMPARE(rows(form.get())->rowCount(), 2);
        // GW is added to the list by hand to reach an ECU that has no custom jobs.
        form->findChild<QComboBox *>("cmbEcu")->addItem(QStringLiteral("GW"), QStringLiteral("GW"));
        choose(combo(form.get(), "cmbEcu"), QStringLiteral("GW"));
        // The two Oil rows from before are gone.
        QCOMPARE(rows(form.get())->rowCount(), 0);
    }

    void newJob_data()
    {
        // Each row gives the ECU, the name typed over the proposal, the proposed name, the start
        // of the expected warning and the entries the file should hold afterwards.
        QTest::addColumn<QString>("ecu");
        QTest::addColumn<QString>("virtualName"); // typed over the proposal when not empty
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("expected");
        // MSD's highest SET number is 10 (SET_10 beats SET_2 by number), so SET_11 is proposed.
        // The new entry lands between Lone and Oil with argument 3.
        QTest::newRow("next SET name, argument 3")
            << "MSD"
            << ""
            << "SET_11"
            << ""
            << QStringList{Lone, "MSD|STATUS_MESSWERTBLOCK_LESEN|SET_11|New one|3", Oil, Speed, Both, Empty,
                           Boost};
        // GW has no block-read job, so the new job is refused and the file stays as Initial.
        QTest::newRow("ECU without block-read job") << "GW"
                                                    << ""
                                                    << "SET_1"
                                                    << "Can't find table/jobinfo for ecu:GW" << Initial;
        // SET_2 already exists on MSD's job, so the typed name is refused with a warning.
        QTest::newRow("virtual name taken")
            << "MSD"
            << "SET_2"
            << "SET_11"
            << "MSD already has a custom job SET_2 on STATUS_MESSWERTBLOCK_LESEN." << Initial;
    }
    void newJob()
    {
        QFETCH(QString, ecu);
        QFETCH(QString, virtualName);
        QFETCH(QString, proposed);
        QFETCH(QString, message);
        QFETCH(QStringList, expected);
        auto form = open(ecu);
        const QByteArray before = m_catalogue.path("config/customjobs.xml").isEmpty()
                                      ? QByteArray()
                                      : TestUtil::readFile(configFile());
        QString proposal;
        QString shown;
        // The warning appears only after the dialog is accepted, so its handler is armed from
        // inside the dialog's handler, before accept.
        onNextModal<QDialog>([&](QDialog *dialog) {
            proposal = dialog->findChild<QLineEdit *>("txtVirtualName")->text();
            QCOMPARE(dialog->windowTitle(), QStringLiteral("New custom job"));
            QCOMPARE(dialog->findChild<QLineEdit *>("txtEcu")->text(), ecu);
            if (!virtualName.isEmpty())
                dialog->findChild<QLineEdit *>("txtVirtualName")->setText(virtualName);
            dialog->findChild<QLineEdit *>("txtComment")->setText(QStringLiteral("New one"));
            if (!message.isEmpty()) {
                onNextModal<QMessageBox>([&](QMessageBox *box) {
                    shown = box->text();
                    QCOMPARE(box->icon(), QMessageBox::Warning);
                    QCOMPARE(box->windowTitle(), QStringLiteral("Custom jobs"));
                    box->accept();
                });
            }
            dialog->accept();
        });
        form->findChild<QPushButton *>("btnNewJob")->click();
        QCOMPARE(proposal, proposed);
        // Rows without a message expect no warning box at all.
        QVERIFY2(message.isEmpty() ? shown.isEmpty() : shown.startsWith(message), qPrintable(shown));
        if (message.isEmpty()) {
            QCOMPARE(combo(form.get(), "cmbJobs")->currentText(), QStringLiteral("New one"));
            QCOMPARE(rows(form.get())->rowCount(), 1); // argument "3": the mode alone, no value yet
        } else {
            // A refused job leaves the file byte for byte as it was.
            QCOMPARE(TestUtil::readFile(configFile()), before);
        }
        // The data tag labels the snapshot, so each row keeps its own.
        keep(QString::fromUtf8(QTest::currentDataTag()), expected);
    }

    void doubleClickAppendsAnItem()
    {
        auto form = open(QStringLiteral("MSD"));
        // This button opens the table browser as a subwindow. The fake does not take ownership of
        // it, so the scope guard deletes it.
        form->findChild<QPushButton *>("pushButton")->click();
        QCOMPARE(m_main->added.size(), 1);
        auto *browser = qobject_cast<PRGTableTest *>(m_main->added.last().data());
        QVERIFY(browser);
        const auto cleanup = qScopeGuard([browser] { delete browser; });
        auto *grid = browser->findChild<QTableView *>("tableView");
        // Row 0 repeats the headers; row 2 is IDREH.
        QCOMPARE(grid->model()->index(2, 0).data().toString(), QStringLiteral("IDREH"));
        choose(combo(form.get(), "cmbJobs"), QStringLiteral("Oil"));
        // Double-clicking the IDREH row appends its ID value 0x4A02 to the chosen job Oil, which
        // stays chosen.
        emit grid->doubleClicked(grid->model()->index(2, 1));
        QCOMPARE(combo(form.get(), "cmbJobs")->currentText(), QStringLiteral("Oil"));
        QCOMPARE(rows(form.get())->rowCount(), 3);
        QCOMPARE(cell(form.get(), 2, 0), QStringLiteral("0x4A02"));
        QCOMPARE(cell(form.get(), 2, 1), QStringLiteral("IDREH"));
        keep(QStringLiteral("double click"),
             {Lone, "MSD|STATUS_MESSWERTBLOCK_LESEN|SET_2|Oil|3;0x4A01;0x4A02", Speed, Both, Empty, Boost});

        // A row without the argument column changes nothing.
        LogCapture log("customjobform");
        const QByteArray before = TestUtil::readFile(configFile());
        // A row with one cell has no ID column, which sits at index 1. The form logs this once and
        // skips the row.
        form->onTableDoubleClicked(QStringLiteral("MSD"), QStringLiteral("MESSWERTETAB"),
                                   {QStringLiteral("x")});
        QCOMPARE(
            log.matching(QStringLiteral("Could not resolve argument column 'ID' in table headers (index=1). "
                                        "Skipping."))
                .size(),
            1);
        // Another ECU's browser reaches nothing.
        form->onTableDoubleClicked(QStringLiteral("DME"), QStringLiteral("SG_FUNKTIONEN"),
                                   {QStringLiteral("TEMP"), QStringLiteral("0X0C2D"), QString(), QString()});
        // Neither call wrote the file.
        QCOMPARE(TestUtil::readFile(configFile()), before);
    }

    void hexAddressLosesItsPrefix()
    {
        auto form = open(QStringLiteral("MEV"));
        // For MW_SELECT_LESEN_NORM, the ADR_ALT value 0x1A2B is stored without its prefix, as
        // 1A2B. The row's name LADEDRUCK is shown beside it.
        form->onTableDoubleClicked(QStringLiteral("MEV"), QStringLiteral("BETRIEBSWTAB"),
                                   {"LADEDRUCK", "0x0001", "0x1A2B", "Boost pressure", "Boost pressure"});
        QCOMPARE(rows(form.get())->rowCount(), 1);
        QCOMPARE(cell(form.get(), 0, 0), QStringLiteral("1A2B"));
        QCOMPARE(cell(form.get(), 0, 1), QStringLiteral("LADEDRUCK"));
        keep(QStringLiteral("hex"),
             {Lone, Oil, Speed, Both, Empty, "MEV|MW_SELECT_LESEN_NORM|SET_1|Boost|1A2B"});
    }

    void deleteKeyRemovesEveryCopy()
    {
        auto form = open(QStringLiteral("MSD"));
        choose(combo(form.get(), "cmbJobs"), QStringLiteral("Both"));
        auto *view = form->findChild<QTableView *>("tableView");
        view->setFocus();
        // Row 1 holds 0x4A01, which appears twice in Both.
        view->setCurrentIndex(view->model()->index(1, 0));
        QTest::keyClick(view, Qt::Key_Delete);
        // Delete removes both copies of 0x4A01, leaving 3;0x4A02, and Both stays chosen.
        QCOMPARE(combo(form.get(), "cmbJobs")->currentText(), QStringLiteral("Both"));
        QCOMPARE(rows(form.get())->rowCount(), 2);
        QCOMPARE(cell(form.get(), 1, 0), QStringLiteral("0x4A02"));
        keep(QStringLiteral("delete key"),
             {Lone, Oil, Speed, "MSD|STATUS_MESSWERTBLOCK_LESEN|SET_10|Both|3;0x4A02", Empty, Boost});
    }

    void deleteLastJobOfEcu()
    {
        // ZED has a single job, Lone.
        auto form = open(QStringLiteral("ZED"));
        QCOMPARE(combo(form.get(), "cmbJobs")->currentText(), QStringLiteral("Lone"));
        form->findChild<QPushButton *>("btnDelJob")->click();
        // Deleting ZED's last job drops ZED from the list. The form moves to DME and its Speed job
        // with five rows.
        QCOMPARE(texts(combo(form.get(), "cmbEcu")), (QStringList{"DME", "MEV", "MSD"}));
        QCOMPARE(combo(form.get(), "cmbEcu")->currentText(), QStringLiteral("DME"));
        QCOMPARE(combo(form.get(), "cmbJobs")->currentText(), QStringLiteral("Speed"));
        QCOMPARE(rows(form.get())->rowCount(), 5);
        keep(QStringLiteral("delete job"), {Oil, Speed, Both, Empty, Boost});
    }

    void startTwiceQueuesOnce()
    {
        auto form = open(QStringLiteral("MSD"));
        // Counts plots from here, since earlier tests may have plotted too.
        const int before = m_main->plotted.size();
        auto *start = form->findChild<QPushButton *>("pushButton_2");
        start->click();
        // The second click neither plots nor queues again.
        start->click();
        QCOMPARE(m_main->plotted.size(), before + 1);
        // The queue key is the virtual name followed by the ECU, and the queued job carries Oil's
        // argument.
        QCOMPARE(m_main->plotted.last().queueKey(), QStringLiteral("SET_2.MSD"));
        QCOMPARE(JobQueue::instance()->getJob(QStringLiteral("SET_2.MSD")).argument, QByteArray("3;0x4A01"));
        CJob queued = JobQueue::instance()->getJob(QStringLiteral("SET_2.MSD"));
        // The job is taken off the queue so later tests start without it.
        JobQueue::instance()->removeJob(queued);
    }

    void failedSaveIsShown()
    {
        auto form = open(QStringLiteral("MSD"));
        QVERIFY(form->problemText().isEmpty());
        // The file is made read-only; init restores write permission for the next test.
        QVERIFY(QFile::setPermissions(configFile(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        form->onTableDoubleClicked(
            QStringLiteral("MSD"), QStringLiteral("MESSWERTETAB"),
            {"IDREH", "0x4A02", "RPM", "STAT_DREHZAHL_WERT", "Engine speed", "Engine speed"});
        // The failed append is reported in the window's problem text.
        QVERIFY2(form->problemText().contains(QLatin1String("read-only")), qPrintable(form->problemText()));
        // The window shows what the file holds: the item did not land.
        QCOMPARE(rows(form.get())->rowCount(), 2);
        keep(QStringLiteral("read-only"), Initial);
    }

    // A text the file cannot hold is refused in the window, and the jobs stay as they were. A lone
    // surrogate is refused as it was typed, before it could become "?" in UTF-8.
    void refusedTextIsShown_data()
    {
        // Each row gives the dialog field to fill, its text, and the part of the message naming
        // the character and its 1-based position.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("control character in the comment")
            << "txtComment" << QStringLiteral("New") + QChar(0x01) + QStringLiteral("one")
            << "comment holds U+0001 at character 4";
        QTest::newRow("lone high surrogate in the comment")
            << "txtComment" << QStringLiteral("New") + QChar(0xD800) + QStringLiteral("one")
            << "comment holds U+D800 at character 4";
        QTest::newRow("lone low surrogate at the end of the virtual name")
            << "txtVirtualName" << QStringLiteral("SET_9") + QChar(0xDC00)
            << "virtual name holds U+DC00 at character 6";
        // 0xD83D is followed by a letter rather than a low surrogate, so it is lone at character
        // 2.
        QTest::newRow("high surrogate before a letter in the virtual name")
            << "txtVirtualName" << QStringLiteral("S") + QChar(0xD83D) + QStringLiteral("ET_9")
            << "virtual name holds U+D83D at character 2";
    }
    void refusedTextIsShown()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        auto form = open(QStringLiteral("MSD"));
        const QByteArray before = TestUtil::readFile(configFile());
        onNextModal<QDialog>([&](QDialog *dialog) {
            dialog->findChild<QLineEdit *>(field)->setText(text);
            dialog->accept();
        });
        form->findChild<QPushButton *>("btnNewJob")->click();
        // The whole problem text is compared, including "nothing was changed".
        QCOMPARE(
            form->problemText(),
            QStringLiteral("Not saved: %1, which an XML file cannot hold; nothing was changed").arg(message));
        QCOMPARE(TestUtil::readFile(configFile()), before);
        // MSD still lists just its three jobs.
        QCOMPARE(texts(combo(form.get(), "cmbJobs")), (QStringList{"Oil", "Both", "Empty"}));
        keep(QStringLiteral("refused ") + QString::fromUtf8(QTest::currentDataTag()), Initial);
    }

    // Test slots run in declaration order, so this runs last and checks every kept snapshot.
    void anotherParserAgrees() { m_snapshots.verify(); }
};

// QTEST_MAIN creates the QApplication that the form, dialogs and message boxes need.
QTEST_MAIN(TestManageCustomJobForm)
#include "tst_managecustomjobform.moc"
