// Runs under xvfb-run on the xcb platform: the ECU Jobs window as a user sees it.
#include "base/colorcontrast.h"
#include "ecu/cprgfile.h"
#include "ecu/customjobsource.h"
#include "ecucatalogue.h"
#include "ecuui/ecujoblistwindow.h"
#include "ecuui/plotwindowfactory.h"
#include "jobs/cjob.h"
#include "jobs/jobqueue.h"
#include "jobs/jobscheduler.h"
#include "logcapture.h"
#include "qmcatalogue.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

namespace {

// Stands in for the main window's plot window factory and records what the job list asks of it:
// every job it was asked to open, the flags passed with it, and the windows it made. It owns those
// windows, so they are deleted when the fake goes out of scope.
class FakeMainWindow : public PlotWindowFactory
{
public:
    // Makes a parentless QWidget titled with the job name and keeps it in windows, so the window
    // lives as long as this fake. The job and its flags are recorded first, so jobs, flags and
    // windows stay index-aligned.
    QWidget *createPlotWindow(CJob &job, Qt::WindowFlags flags) override
    {
        jobs << job;
        this->flags << int(flags);
        auto *window = new QWidget;
        window->setWindowTitle(QString::fromUtf8(job.jobName));
        windows.emplace_back(window);
        return window;
    }
    // Returns true only if a job with the same queue key was opened earlier, and then records that
    // key in shown. In doubleClickQueuesOnce, the second double-click on FS_LESEN takes this path,
    // so shown becomes {"FS_LESEN.DME"} and no second window is made.
    bool showPlotWindow(const CJob &job) override
    {
        for (const CJob &open : std::as_const(jobs)) {
            if (open.queueKey() == job.queueKey()) {
                shown << job.queueKey();
                return true;
            }
        }
        return false;
    }
    // Jobs in the order createPlotWindow received them; the tests compare its size to count how
    // many windows were opened.
    QList<CJob> jobs;
    QStringList shown;
    // The window flags of each createPlotWindow call, stored as int so they can be compared with a
    // plain number.
    QList<int> flags;
    std::vector<std::unique_ptr<QWidget>> windows;
};

// Gives custom jobs only for DME, and an empty list for any other ECU. MY_BLOCK wraps the
// block-reading job with three arguments, and MINE has a lower-case job name and a comment holding
// markup.
class FakeCustomJobs : public CustomJobSource
{
public:
    QList<CJob> getCustomJobs(const QString &ecu) override
    {
        if (ecu != QLatin1String("DME"))
            return {};
        // The test later expects item 0 to carry JobNameRole "XYZ_LESEN" for this lower-case name.
        CJob block("DME", "STATUS_BLOCK_LESEN");
        block.virtualName = "MY_BLOCK";
        block.title = "My block";
        block.comment = "My block";
        // Three values separated by ';'. The detail test expects the first two to be shown with
        // result names from SG_FUNKTIONEN and checks the third, "ZZ", by its value alone.
        block.argument = "0x0a1b;0C2D;ZZ";
        CJob mine("DME", "xyz_lesen");
        mine.virtualName = "MINE";
        mine.title = "Mine";
        // The tags are there so the test can check that the comment is shown as literal text.
        mine.comment = "Mine <i>not italic</i>";
        return {block, mine};
    }
    // For DME, names the block-reading job and its table. For other ECUs it returns an empty pair.
    QPair<QString, QString> findBlockReadJob(const QString &ecu) override
    {
        if (ecu == QLatin1String("DME"))
            return {QStringLiteral("STATUS_BLOCK_LESEN"), QStringLiteral("SG_FUNKTIONEN")};
        return {};
    }
    // A plain split on ';' that ignores the ECU and the int out parameter; "0x0a1b;0C2D;ZZ" gives
    // three parts.
    QStringList splitBlockArguments(const QString &, const QString &argument, int &) override
    {
        return argument.split(QLatin1Char(';'));
    }
};

} // namespace

// One window is opened in initTestCase and shared by most tests. init resets its filter, its
// hide-arguments box, its ECU and the working directory before each test, so a test does not
// depend on the state an earlier one left behind.
class TestEcuJobListWindow : public QObject
{
    Q_OBJECT
    EcuCatalogue m_catalogue;
    // Saved because several tests change the current directory; cleanupTestCase puts it back.
    QString m_previousCwd;
    // Declared before m_window because the window is built with a reference to it, so it must
    // outlive the window.
    FakeMainWindow m_main;
    std::unique_ptr<EcuJobListWindow> m_window;
    // Children of m_window, found by object name in initTestCase; the window owns them.
    QComboBox *m_combo = nullptr;
    QListWidget *m_list = nullptr;
    QTextEdit *m_detail = nullptr;
    QLineEdit *m_filter = nullptr;
    QCheckBox *m_hideArgs = nullptr;

    // Filtering hides items rather than removing them, so this collects the texts of the items
    // that are not hidden, in row order.
    QStringList visibleTexts() const
    {
        QStringList texts;
        for (int i = 0; i < m_list->count(); ++i) {
            if (!m_list->item(i)->isHidden())
                texts << m_list->item(i)->text();
        }
        return texts;
    }
    // Every item's text, hidden ones included.
    QStringList allTexts() const
    {
        QStringList texts;
        for (int i = 0; i < m_list->count(); ++i)
            texts << m_list->item(i)->text();
        return texts;
    }
    // Row of the first item whose text matches exactly, or -1 when none does; setCurrentRow(-1)
    // then clears the selection.
    int rowOf(const QString &text) const
    {
        const QList<QListWidgetItem *> items = m_list->findItems(text, Qt::MatchExactly);
        return items.isEmpty() ? -1 : m_list->row(items.first());
    }
    // Clicks and then double-clicks the centre of the item's rectangle on the list's viewport.
    void doubleClick(int row)
    {
        const QRect rect = m_list->visualItemRect(m_list->item(row));
        // The view starts a double-click only on the item it saw pressed.
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // The custom job source defaults to none, so windows opened by later tests list only .prg
    // jobs. The ECU list loads after show(), so callers wait for isEcuListLoaded before checking
    // anything.
    static std::unique_ptr<EcuJobListWindow> openWindow(PlotWindowFactory &main,
                                                        std::shared_ptr<CustomJobSource> custom = {})
    {
        auto window = std::make_unique<EcuJobListWindow>(main);
        window->setCustomJobSource(std::move(custom));
        window->show();
        return window;
    }

private slots:
    // Builds the test catalogue and a translation file that maps IDENT to "Identification
    // (catalogue)". It then enters the catalogue folder and remembers DME as the last ECU before
    // the shared window is opened.
    void initTestCase()
    {
        m_previousCwd = QDir::currentPath();
        QVERIFY(m_catalogue.build());
        QVERIFY(QmCatalogue::write(m_catalogue.path(QStringLiteral("translations/jobs_all_en_EN.qm")),
                                   {{"JOB_S", "IDENT", "Identification (catalogue)"}}));
        QVERIFY(m_catalogue.enter());
        // Must be set before openWindow, so the window starts on DME; opensOnTheRememberedEcu
        // checks this.
        QVERIFY(AppSettings::instance().setValue("windows", "lastPlotEcu", "DME"));

        m_window = openWindow(m_main, std::make_shared<FakeCustomJobs>());
        m_combo = m_window->findChild<QComboBox *>("comboEcu");
        m_list = m_window->findChild<QListWidget *>("listJobs");
        m_detail = m_window->findChild<QTextEdit *>("detailView");
        m_filter = m_window->findChild<QLineEdit *>("txtJobsFilter");
        m_hideArgs = m_window->findChild<QCheckBox *>("chkHideArgs");
        QVERIFY(m_combo && m_list && m_detail && m_filter && m_hideArgs);
        // Long timeouts, because the window has to be exposed under xvfb and the ECU list loads
        // asynchronously.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), 30000));
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isEcuListLoaded(), 20000);
    }
    // The window is destroyed first, then the original working directory is restored.
    void cleanupTestCase()
    {
        m_window.reset();
        QDir::setCurrent(m_previousCwd);
    }
    // Tests such as unreadableEcuFilesAreCounted and emptyCatalogue move the working directory,
    // and others type filters or pick other ECUs. This returns each test to the catalogue folder
    // with DME and an empty filter.
    void init()
    {
        QVERIFY(QDir::setCurrent(m_catalogue.path(QStringLiteral("."))));
        m_filter->clear();
        m_hideArgs->setChecked(false);
        m_window->selectEcu(QStringLiteral("DME"));
    }

    void opensOnTheRememberedEcu()
    {
        QCOMPARE(m_window->windowTitle(), QStringLiteral("ECU Jobs"));
        QStringList labels, names;
        for (int i = 0; i < m_combo->count(); ++i) {
            labels << m_combo->itemText(i);
            names << m_combo->itemData(i).toString();
        }
        // Item data holds the bare ECU name. The label adds " — description" where the catalogue
        // has one, and GW has none.
        QCOMPARE(names, QStringList({"D73_SERIAL", "DME", "GW"}));
        QCOMPARE(labels, QStringList({"D73_SERIAL — Diesel serial", "DME — Engine control", "GW"}));
        QCOMPARE(m_combo->currentData().toString(), QStringLiteral("DME"));
        const QLabel *path = m_window->findChild<QLabel *>("lblEcuPath");
        QCOMPARE(path->text(), QStringLiteral("ECU files: %1").arg(m_catalogue.ecuFolder()));
    }

    // Custom jobs on top (reverse order), then the .prg jobs; translated names from the catalogue.
    void listsJobsAndDetails()
    {
        // The two custom jobs come first, in reverse order of getCustomJobs, then the .prg jobs,
        // with IDENT shown under its translated name.
        QCOMPARE(allTexts(), QStringList({"Mine", "My block", "Identification (catalogue)",
                                          "STATUS_BLOCK_LESEN", "FS_LESEN"}));
        QCOMPARE(m_list->item(0)->data(EcuJobListWindow::JobNameRole).toString(),
                 QStringLiteral("XYZ_LESEN"));
        QVERIFY(m_list->item(0)->data(EcuJobListWindow::CustomJobRole).toBool());
        QVERIFY(!m_list->item(2)->data(EcuJobListWindow::CustomJobRole).toBool());
        // The current file's job count equals the list's five rows, custom jobs included.
        QCOMPARE(m_window->currentFile()->jobCount(), m_list->count());

        m_list->setCurrentRow(rowOf("Identification (catalogue)"));
        const QString ident = m_detail->toPlainText();
        // The comment is text, not markup.
        QVERIFY2(ident.contains(QLatin1String("Identification <b>bold</b> & more")), qPrintable(ident));
        QVERIFY(ident.startsWith(QLatin1String("IDENT")));
        QVERIFY(ident.contains(QLatin1String("Arguments: None required")));
        QVERIFY(ident.contains(QLatin1String("Results: 1 fields")));
        QVERIFY(ident.contains(QLatin1String("part number")));

        m_list->setCurrentRow(rowOf("STATUS_BLOCK_LESEN"));
        const QString block = m_detail->toPlainText();
        // The plain block job needs one argument and shows no custom values; those appear only for
        // the custom job wrapping it.
        QVERIFY2(block.contains(QLatin1String("1 required")), qPrintable(block));
        QVERIFY(block.contains(QLatin1String("see JOBNAME list of values")));
        QVERIFY(!block.contains(QLatin1String("Custom argument values")));

        // A custom job of a described job: the description, then its argument values by name.
        m_list->setCurrentRow(rowOf("My block"));
        const QString custom = m_detail->toPlainText();
        QVERIFY2(custom.contains(QStringLiteral("STATUS_BLOCK_LESEN ← MY_BLOCK")), qPrintable(custom));
        QVERIFY(custom.contains(QLatin1String("Custom argument values:")));
        // Each argument is shown as its number, its value and, on the next line, the result name
        // from the table.
        QVERIFY(custom.contains(QLatin1String("1.\n0x0a1b\nSTAT_MOTORDREHZAHL_WERT")));
        QVERIFY(custom.contains(QLatin1String("2.\n0C2D\nSTAT_TEMPERATUR_WERT")));
        QVERIFY(custom.contains(QLatin1String("3.\nZZ")));

        m_list->setCurrentRow(rowOf("Mine"));
        const QString mine = m_detail->toPlainText();
        QVERIFY2(mine.contains(QLatin1String("[custom job]")), qPrintable(mine));
        QVERIFY(mine.contains(QLatin1String("Mine <i>not italic</i>")));
        QVERIFY(mine.contains(QLatin1String("Virtual name: MINE")));
        QVERIFY(mine.contains(QLatin1String("No argument required")));

        // With nothing selected, the detail view is empty.
        m_list->setCurrentRow(-1);
        QVERIFY(m_detail->toPlainText().isEmpty());
    }

    // Rows cover trimming and case-insensitive matching on the job name ("  block_les " finds both
    // block jobs) and matching on display text. They also check that regex characters match
    // literally, and that hiding jobs with arguments removes both block jobs, alone and together
    // with a filter.
    void filterAndHideArgs_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("hideArgs");
        QTest::addColumn<QStringList>("visible");
        QTest::newRow("none") << "" << false
                              << QStringList{"Mine", "My block", "Identification (catalogue)",
                                             "STATUS_BLOCK_LESEN", "FS_LESEN"};
        QTest::newRow("job name in lower case")
            << "  block_les " << false << QStringList{"My block", "STATUS_BLOCK_LESEN"};
        QTest::newRow("display text only")
            << "CATALOGUE" << false << QStringList{"Identification (catalogue)"};
        QTest::newRow("regex characters are plain") << ".*" << false << QStringList{};
        QTest::newRow("hide jobs with args")
            << "" << true << QStringList{"Mine", "Identification (catalogue)", "FS_LESEN"};
        QTest::newRow("both") << "lesen" << true << QStringList{"Mine", "FS_LESEN"};
    }
    void filterAndHideArgs()
    {
        QFETCH(QString, filter);
        QFETCH(bool, hideArgs);
        QFETCH(QStringList, visible);
        m_hideArgs->setChecked(hideArgs);
        // Typed key by key into a filter that init has already cleared.
        QTest::keyClicks(m_filter, filter);
        QCOMPARE(visibleTexts(), visible);
    }

    // The first double-click queues the job and opens its window; the second brings that window
    // to the front and opens nothing.
    void doubleClickQueuesOnce()
    {
        LogCapture log("ecujoblist");
        // The queue and scheduler are singletons shared across tests, so counts are checked
        // relative to their values before the click.
        const int queued = JobQueue::instance()->count();
        const int row = rowOf("FS_LESEN");
        doubleClick(row);
        QCOMPARE(m_main.jobs.size(), 1);
        QCOMPARE(m_main.jobs.first().jobName, QByteArray("FS_LESEN"));
        QCOMPARE(m_main.flags.first(), 0x37);
        QVERIFY(m_main.windows.back()->isVisible());
        QCOMPARE(JobQueue::instance()->count(), queued + 1);
        // Jobs are queued under the key "JOBNAME.ECU".
        QCOMPARE(JobQueue::instance()->getJob(QStringLiteral("FS_LESEN.DME")).jobName,
                 QByteArray("FS_LESEN"));
        const int scheduled = JobScheduler::instance()->count();
        // Only a lower bound, because entries from other tests may already be scheduled.
        QVERIFY(scheduled >= 1);

        doubleClick(row);
        QCOMPARE(m_main.jobs.size(), 1);
        QCOMPARE(m_main.shown, QStringList{"FS_LESEN.DME"});
        QVERIFY(log.matching("can't add job").isEmpty());
        QCOMPARE(JobQueue::instance()->count(), queued + 1);
        QCOMPARE(JobScheduler::instance()->count(), scheduled); // same key, entry replaced

        // A custom job is queued under its virtual name.
        doubleClick(rowOf("My block"));
        QCOMPARE(m_main.jobs.size(), 2);
        // The custom job's argument string reaches the queue unchanged.
        QCOMPARE(JobQueue::instance()->getJob(QStringLiteral("MY_BLOCK.DME")).argument,
                 QByteArray("0x0a1b;0C2D;ZZ"));
    }

    void serialEcu()
    {
        QSignalSpy selected(m_window.get(), &EcuJobListWindow::ecuSelected);
        m_window->selectEcu(QStringLiteral("D73_SERIAL"));
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toString(), QStringLiteral("D73_SERIAL"));
        // The serial ECU lists four jobs in this order.
        QCOMPARE(allTexts(), QStringList({"C2", "C1", "S1", "S2"}));

        // Another case or the same ECU again: nothing happens.
        m_window->selectEcu(QStringLiteral("d73_serial"));
        m_window->selectEcu(QStringLiteral("D73_SERIAL"));
        QCOMPARE(selected.size(), 1);

        // Row 2 is S1, a custom job of the serial ECU.
        m_list->setCurrentRow(2);
        const QString detail = m_detail->toPlainText();
        QVERIFY2(detail.contains(QLatin1String("[custom job]")), qPrintable(detail));
        QVERIFY(detail.contains(QLatin1String("First serial job")));
        m_hideArgs->setChecked(true);
        // With arguments hidden, all four serial jobs stay visible.
        QCOMPARE(visibleTexts().size(), 4);

        // Without a port and with the choice cancelled the job does not start.
        AppSettings::instance().remove("serial", "port");
        bool asked = false;
        SerialPortGuardHooks cancel;
        // Returning no value stands for the user cancelling the port choice.
        cancel.askUser = [&asked](QWidget *, const QString &) -> std::optional<QString> {
            asked = true;
            return std::nullopt;
        };
        m_window->setSerialPortGuardHooks(cancel);
        const int opened = m_main.jobs.size();
        doubleClick(2);
        QTRY_VERIFY(asked); // after the port scan, which runs off the GUI thread
        QCOMPARE(m_main.jobs.size(), opened);
        // The test reads an empty job name as S1 not having been queued.
        QVERIFY(JobQueue::instance()->getJob(QStringLiteral("S1.D73_SERIAL")).jobName.isEmpty());

        // With a port stored, the guard does not ask, and the double-click opens the plot window
        // and queues S1 with its telegram.
        QVERIFY(AppSettings::instance().setValue("serial", "port", "/dev/pts/3"));
        doubleClick(2);
        QCOMPARE(m_main.jobs.size(), opened + 1);
        QCOMPARE(JobQueue::instance()->getJob(QStringLiteral("S1.D73_SERIAL")).telegram,
                 QByteArray("12 05 0B 03 1F"));
        // Restores the default hooks so later tests do not use the cancelling one.
        m_window->setSerialPortGuardHooks({});
    }

    // A long label shows from its start, also after another ECU is chosen.
    void comboShowsTheStartOfItsText()
    {
        m_window->selectEcu(QStringLiteral("D73_SERIAL"));
        QCOMPARE(m_combo->lineEdit()->text(), QStringLiteral("D73_SERIAL — Diesel serial"));
        // A cursor at position 0 keeps the start of the long label in view.
        QCOMPARE(m_combo->lineEdit()->cursorPosition(), 0);
        m_window->selectEcu(QStringLiteral("DME"));
        QCOMPARE(m_combo->lineEdit()->cursorPosition(), 0);
    }

    // Every colour of the detail text reads on the view's page, for palettes whose Highlight is a
    // dark fill (the default dark look) and whose BrightText is white on white (light looks).
    void detailColoursAreReadable_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("highlight");
        QTest::addColumn<QColor>("bright");
        QTest::addColumn<QColor>("mid");
        QTest::newRow("dark") << QColor(30, 30, 30) << QColor(212, 212, 212) << QColor(38, 79, 120)
                              << QColor(224, 168, 95) << QColor(60, 60, 60);
        QTest::newRow("light") << QColor(255, 255, 255) << QColor(30, 30, 30) << QColor(153, 200, 240)
                               << QColor(255, 255, 255) << QColor(200, 200, 200);
    }
    void detailColoursAreReadable()
    {
        QFETCH(QColor, base);
        QFETCH(QColor, text);
        QFETCH(QColor, highlight);
        QFETCH(QColor, bright);
        QFETCH(QColor, mid);
        // Saved so the shared window gets its own palette back after each data row.
        const QPalette previous = m_detail->palette();
        QPalette p = previous;
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Highlight, highlight);
        p.setColor(QPalette::BrightText, bright);
        p.setColor(QPalette::Mid, mid);
        p.setColor(QPalette::Link, QColor(86, 156, 214));
        p.setColor(QPalette::PlaceholderText, QColor(156, 156, 156));
        m_detail->setPalette(p);
        for (const QString &job :
             {QStringLiteral("STATUS_BLOCK_LESEN"), QStringLiteral("My block"), QStringLiteral("Mine")}) {
            m_list->setCurrentRow(rowOf(job));
            // The page is redrawn with the new palette; every span colour reads on it.
            QTRY_VERIFY(!m_detail->toHtml().isEmpty());
            const QString html = m_detail->toHtml();
            // Captures every six-digit hex colour in the inline styles. Each one must reach the
            // text contrast ratio against the base colour.
            static const QRegularExpression colour(QStringLiteral("color:(#[0-9a-fA-F]{6})"));
            int found = 0;
            for (auto it = colour.globalMatch(html); it.hasNext(); ++found) {
                const QColor c(it.next().captured(1));
                QVERIFY2(ColorContrast::ratio(c, base) >= ColorContrast::kText,
                         qPrintable(QStringLiteral("%1 on %2 in %3").arg(c.name(), base.name(), job)));
            }
            // Makes sure at least one colour was checked, so the loop cannot pass without testing
            // anything.
            QVERIFY(found > 0);
        }
        m_detail->setPalette(previous);
    }

    // Listed ECUs whose file is missing, damaged or refused: counted in the window, one WARN each.
    void unreadableEcuFilesAreCounted()
    {
        QTemporaryDir dir;
        PrgWriter broken;
        broken.addJob("IDENT");
        broken.setInfoText("ECU:Broken\nJOBNAME:IDENT\n");
        QByteArray bytes = broken.build();
        // Writes into the info word a value 100 bytes past the end of the file, which the test
        // expects the reader to report as damaged.
        PrgWriter::putPlainWord(bytes, PrgWriter::kInfoWord, bytes.size() + 100);
        QVERIFY(TestUtil::writeFile(m_catalogue.path(QStringLiteral("ecu/BROKEN.prg")), bytes));
        // Removes BROKEN.prg even when a QVERIFY returns early, so later tests still see only the
        // catalogue's own files.
        const auto removeBroken =
            qScopeGuard([this] { QFile::remove(m_catalogue.path(QStringLiteral("ecu/BROKEN.prg"))); });
        // DME reads fine, BROKEN is damaged, GONE has no file and ../DME is not a plain file name.
        // That leaves one ECU in the combo and three unreadable ones in the note.
        QVERIFY(TestUtil::writeFile(dir.filePath("jobs/eculist.txt"), "DME\nBROKEN\nGONE\n../DME\n"));
        // The new window reads jobs/eculist.txt from this folder; init moves back to the catalogue
        // before the next test.
        QVERIFY(QDir::setCurrent(dir.path()));

        LogCapture log("filereader", log4cplus::WARN_LOG_LEVEL);
        FakeMainWindow main;
        const auto window = openWindow(main);
        QTRY_VERIFY_WITH_TIMEOUT(window->isEcuListLoaded(), 20000);
        QCOMPARE(window->findChild<QComboBox *>("comboEcu")->count(), 1);
        QCOMPARE(window->noteText(), QStringLiteral("3 ECU files could not be read; see korvu.log"));
        const QString folder = m_catalogue.ecuFolder();
        const QStringList warnings = log.matching("named in jobs/eculist.txt not listed");
        QVERIFY2(warnings.size() == 3, qPrintable(warnings.join("\n")));
        QCOMPARE(warnings.filter(QDir::toNativeSeparators(folder + "/BROKEN.prg")).size(), 1);
        QCOMPARE(warnings.filter("damaged").size(), 1);
        QCOMPARE(warnings.filter(QDir::toNativeSeparators(folder + "/GONE.prg")).size(), 1);
        QCOMPARE(warnings.filter("file not found").size(), 1);
        QCOMPARE(warnings.filter("not a plain file name").size(), 1);
        QVERIFY(window->findChild<QLabel *>("lblEcuNote")->toolTip().contains("BROKEN.prg: damaged"));
    }

    void cannotBeClosed()
    {
        // close() reports the close as refused, and the window stays shown.
        QVERIFY(!m_window->close());
        QVERIFY(m_window->isVisible());
    }

    void rememberedEcuMissingSelectsFirst()
    {
        QVERIFY(AppSettings::instance().setValue("windows", "lastPlotEcu", "NOT_THERE"));
        FakeMainWindow main;
        const auto window = openWindow(main);
        // Created before loading finishes, so the spy sees the single selection that is made once
        // the list is loaded.
        QSignalSpy selected(window.get(), &EcuJobListWindow::ecuSelected);
        QTRY_VERIFY_WITH_TIMEOUT(window->isEcuListLoaded(), 20000);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toString(), QStringLiteral("D73_SERIAL"));
        // Restored so windows opened later start on DME again.
        AppSettings::instance().setValue("windows", "lastPlotEcu", "DME");
    }

    void emptyCatalogue()
    {
        QTemporaryDir empty;
        // A folder with no jobs/eculist.txt, while the ECU folder still holds its files.
        QVERIFY(QDir::setCurrent(empty.path()));
        FakeMainWindow main;
        const auto window = openWindow(main);
        QSignalSpy selected(window.get(), &EcuJobListWindow::ecuSelected);
        QTRY_VERIFY_WITH_TIMEOUT(window->isEcuListLoaded(), 20000);
        QCOMPARE(window->findChild<QComboBox *>("comboEcu")->count(), 0);
        QCOMPARE(window->findChild<QListWidget *>("listJobs")->count(), 0);
        QCOMPARE(selected.size(), 0);
        QVERIFY(window->currentFile() == nullptr);
        // The window says why it is empty: ECU files, but no list naming them.
        const QString note = window->noteText();
        QVERIFY2(note.startsWith(
                     QStringLiteral("No ECU list: the ECU folder holds 2 ECU files, but %1 does not exist.")
                         .arg(QDir::toNativeSeparators(empty.filePath("jobs/eculist.txt")))),
                 qPrintable(note));
        QVERIFY2(note.contains("(for example DME)"), qPrintable(note));

        // A list that names nothing.
        QVERIFY(TestUtil::writeFile(empty.filePath("jobs/eculist.txt"), "\n  \n"));
        const auto listed = openWindow(main);
        QTRY_VERIFY_WITH_TIMEOUT(listed->isEcuListLoaded(), 20000);
        QVERIFY2(listed->noteText().contains("names no ECU"), qPrintable(listed->noteText()));
        // Moves back to the catalogue folder before the temporary directory is deleted.
        QVERIFY(QDir::setCurrent(m_catalogue.path(QStringLiteral("."))));
    }
};

// Needs a full application, since the window is shown and clicked on the xcb platform.
QTEST_MAIN(TestEcuJobListWindow)
#include "gui_ecujoblistwindow.moc"
