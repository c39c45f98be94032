// The Data Logger window against a producer that publishes two jobs at 10 Hz into the ring.
#include "../recording/loggerfixtures.h"
#include "base/appsettings.h"
#include "ecu/customjobsource.h"
#include "ecuui/plotwindowfactory.h"
#include "fontsheet.h"
#include "jobs/globaljobreceiver.h"
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "recording/datalogger.h"
#include "recording/dataloggerset.h"
#include "recording/dataloggerutils.h"
#include "recordingui/loggingresulttableview.h"
#include "recordingui/loggingsettingswidget.h"
#include "recordingui/loggingwindow.h"
#include "testutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLockFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace LoggerFixtures;

namespace {

// Publishes JOB_A (A1, A2) on DME and JOB_B (B1) on EGS every 100 ms, as the runner would.
class Producer : public QObject
{
public:
    // Tests may edit these before the timer starts. publish copies them afresh on every tick.
    QList<CJob> jobs;
    double value = 0;
    // Maps the tick count to the value written into every result. By default it is the tick
    // itself.
    std::function<double(int tick)> valueAt = [](int tick) { return double(tick); };
    int tick = 0;
    QTimer timer;

    // The jobs are stored in the GlobalJobReceiver so the window's table lists them. The timer is
    // not started here; each test starts it when it needs values.
    Producer()
    {
        jobs = {job("DME", "JOB_A", 0, {result("A1", "0"), result("A2", "0")}),
                job("EGS", "JOB_B", 0, {result("B1", "0")})};
        for (const CJob &j : jobs)
            GlobalJobReceiver::instance()->storeJob(j);
        timer.setInterval(100);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { publish(); });
    }
    // Removes the jobs again so that the next test starts without them.
    ~Producer()
    {
        for (const CJob &j : jobs)
            GlobalJobReceiver::instance()->removeJob(j);
    }
    // tick is raised first, so the first publish uses valueAt(1). Each job is pushed into the
    // JobRingBuffer as a new shared copy stamped with the current time, and all its results carry
    // the same value as both real and text.
    void publish()
    {
        ++tick;
        const double v = valueAt(tick);
        for (const CJob &j : jobs) {
            auto p = QSharedPointer<CJob>::create(j);
            p->lastExecMs = QDateTime::currentMSecsSinceEpoch();
            for (CJobResult &r : p->results) {
                r.realValue = v;
                r.valueText = QString::number(v);
            }
            JobRingBuffer::instance().push(p, 0);
        }
    }
};

// Records each job the window asks to open as a plot window. It returns no window.
struct FakeMain : PlotWindowFactory
{
    QList<CJob> opened;
    QWidget *createPlotWindow(CJob &job, Qt::WindowFlags) override
    {
        opened.append(job);
        return nullptr;
    }
};

// Only DME has a custom job: MY_BLOCK, backed by STATUS_BLOCK with the argument "1;2;3". The other
// lookups return empty results.
struct FakeCustomJobs : CustomJobSource
{
    QList<CJob> getCustomJobs(const QString &ecu) override
    {
        if (ecu != QLatin1String("DME"))
            return {};
        CJob custom("DME", "STATUS_BLOCK");
        custom.virtualName = "MY_BLOCK";
        custom.argument = "1;2;3";
        return {custom};
    }
    QPair<QString, QString> findBlockReadJob(const QString &) override { return {}; }
    QStringList splitBlockArguments(const QString &, const QString &, int &) override { return {}; }
};

template <typename T> T *child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QLatin1String(name));
}

// Parses the file with Python's csv module, which returns the rows as JSON, so quoting is read by
// a reader independent of the logger. It returns an empty list when the script fails.
QList<QStringList> readCsv(const QString &path)
{
    bool ok = false;
    const QByteArray out =
        python(QStringLiteral("import csv,sys,json\n"
                              "print(json.dumps(list(csv.reader(open(sys.argv[1], newline='')))))"),
               {path}, &ok);
    QList<QStringList> rows;
    if (!ok)
        return rows;
    for (const QVariant &row : QJsonDocument::fromJson(out).array().toVariantList())
        rows.append(row.toStringList());
    return rows;
}

} // namespace

class TestLoggingWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_oldCwd;
    // Logs folder of the most recent window; csvFiles lists it.
    QString m_logs;
    // Raised for every window, so each window writes into its own folder and file counts never
    // carry over between windows.
    int m_logRun = 0;

    // A window writing into a fresh folder, table filled.
    std::unique_ptr<LoggingWindow> window(PlotWindowFactory *main = nullptr)
    {
        // WA_DeleteOnClose is turned off so that close() leaves deleting to the unique_ptr. The
        // settings are read from the widget, changed to comma separators and markers, and set
        // back.
        auto w = std::make_unique<LoggingWindow>(main);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        LoggingSettings s = w->settingsWidget()->settings();
        m_logs = m_dir.filePath(QStringLiteral("logs%1").arg(++m_logRun));
        QDir().mkpath(m_logs);
        s.logfilepath = m_logs;
        s.CSVSeparator = 1;
        s.enableMarkers = true;
        w->settingsWidget()->setSettings(s);
        w->show();
        QTest::qWait(250); // the jobs refresh after 100 ms
        return w;
    }

    // Full paths of the CSV files in the current logs folder, sorted by name.
    QStringList csvFiles() const
    {
        QStringList files;
        for (const QString &name : QDir(m_logs).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name))
            files << QDir(m_logs).filePath(name);
        return files;
    }

    static QString pill(LoggingWindow *w) { return child<QLabel>(w, "lblStatusPill")->text(); }
    static void exec(LoggingWindow *w) { child<QPushButton>(w, "btnExec")->click(); }
    // The logger's status and the status pill are both waited for, since the pill may change after
    // the logger does.
    static bool waitStopped(LoggingWindow *w)
    {
        return QTest::qWaitFor(
            [&] { return w->dataLogger()->status() == DataLogger::STOPPED && pill(w) == "Stopped"; }, 5000);
    }

    // Start and stop: the logger opens and closes its file on its own thread, so wait for the close
    // before counting files.
    static void openAndCloseOneFile(LoggingWindow *w)
    {
        // The spy exists before the first click, so the close signal cannot be missed. Start and
        // stop go out back to back, and the file is counted only after it has been closed.
        QSignalSpy closed(w->dataLogger(), &DataLogger::logFileStopped);
        exec(w);
        exec(w);
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 20000);
        QVERIFY(waitStopped(w));
    }

    QList<int> checkedRows(LoggingWindow *w)
    {
        auto *table = child<LoggingResultTableView>(w, "tableView");
        QList<int> rows;
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            if (table->isChecked(r))
                rows << r;
        }
        return rows;
    }

private slots:
    // The config folder is created because presets are written to config/datalogger.json, relative
    // to the working directory.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        QDir().mkpath(QStringLiteral("config"));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }
    // Removes the presets after each test, so every test starts with none saved.
    void cleanup() { QFile::remove(QStringLiteral("config/datalogger.json")); }

    // Each row is checked under the active-jobs preset. The header follows the table's order and
    // ends with MARKER because markers are enabled. The lines-saved label must equal the number of
    // data rows under the header.
    void activeJobsLogEveryResult()
    {
        Producer producer;
        auto w = window();
        QCOMPARE(child<QComboBox>(w.get(), "cmbPreset")->currentText(), LoggingWindow::activeJobsPresetName);
        QCOMPARE(pill(w.get()), QStringLiteral("Stopped"));
        QCOMPARE(child<QPushButton>(w.get(), "btnExec")->text(), QStringLiteral("Start datalog"));
        QVERIFY(child<QLabel>(w.get(), "labelFileName")->text().isEmpty());
        QCOMPARE(checkedRows(w.get()), (QList<int>{0, 1, 2}));

        producer.timer.start();
        exec(w.get());
        QTRY_COMPARE(pill(w.get()), QStringLiteral("Logging"));
        QCOMPARE(child<QPushButton>(w.get(), "btnExec")->text(), QStringLiteral("Stop"));
        // Three results per publish; six lines is at least two rounds of data.
        QTRY_VERIFY(w->dataLogger()->lineCount() >= 6);
        exec(w.get());
        QVERIFY(waitStopped(w.get()));
        producer.timer.stop();
        QCOMPARE(child<QPushButton>(w.get(), "btnExec")->text(), QStringLiteral("Start Datalog"));

        const QStringList files = csvFiles();
        QCOMPARE(files.size(), 1);
        QCOMPARE(child<QLabel>(w.get(), "labelFileName")->text(), QDir::toNativeSeparators(files.first()));
        const QList<QStringList> rows = readCsv(files.first());
        QVERIFY(rows.size() > 1);
        QCOMPARE(rows.first(), (QStringList{"time", "A1", "A2", "B1", "MARKER"}));
        QTRY_COMPARE(child<QLabel>(w.get(), "labelLinesCount")->text(),
                     QStringLiteral("Lines saved: %1").arg(rows.size() - 1));
    }

    // Typing a new name leaves every row unchecked. Saving P1 with rows 0 and 2 checked must store
    // the DME A1 and EGS B1 entries under loggingSets, and P1 must be the only preset because
    // cleanup removed the file.
    void presets()
    {
        Producer producer;
        auto w = window();
        auto *combo = child<QComboBox>(w.get(), "cmbPreset");
        auto *table = child<LoggingResultTableView>(w.get(), "tableView");
        combo->setEditText(QStringLiteral("P1"));
        QVERIFY(checkedRows(w.get()).isEmpty());
        table->setChecked(0, true);
        table->setChecked(2, true);
        child<QPushButton>(w.get(), "pushButton_3")->click();
        QCOMPARE(combo->currentText(), QStringLiteral("P1"));
        QVERIFY(w->message().isEmpty());

        bool ok = false;
        const QByteArray json =
            python(QStringLiteral("import json,sys\n"
                                  "d=json.load(open(sys.argv[1]))['loggingSets']\n"
                                  "print(sorted(d), [(e['ecu'],e['job'],e['result']) for e in d['P1']])"),
                   {QStringLiteral("config/datalogger.json")}, &ok);
        QVERIFY(ok);
        QCOMPARE(json.trimmed(), QByteArray("['P1'] [('DME', 'JOB_A', 'A1'), ('EGS', 'JOB_B', 'B1')]"));

        // A new window with P1 checks exactly those rows.
        w.reset();
        auto w2 = window();
        combo = child<QComboBox>(w2.get(), "cmbPreset");
        combo->setCurrentIndex(combo->findText(QStringLiteral("P1")));
        QCOMPARE(checkedRows(w2.get()), (QList<int>{0, 2}));

        // Deleting a preset removes it from the combo and from the file.
        child<QPushButton>(w2.get(), "btnPresetDel")->click();
        QCOMPARE(combo->findText(QStringLiteral("P1")), -1);
        DataLoggerSet set;
        QCOMPARE(DataLoggerUtils::loadPresets(&set), DataLoggerUtils::Loaded);
        QVERIFY(!set.hasPreset(QStringLiteral("P1")));

        // A file that does not parse is left as it is, and the user is told.
        QFile f(QStringLiteral("config/datalogger.json"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{ broken");
        f.close();
        // The file can no longer be parsed. Saving must report "cannot be read", and neither save
        // nor delete may rewrite the file.
        combo->setEditText(QStringLiteral("P2"));
        child<QPushButton>(w2.get(), "pushButton_3")->click();
        QVERIFY(w2->message().contains(QStringLiteral("cannot be read")));
        child<QPushButton>(w2.get(), "btnPresetDel")->click();
        QCOMPARE(readAll(QStringLiteral("config/datalogger.json")), QByteArray("{ broken"));
    }

    // The table's Value column follows the running jobs, formatted like the plot window's table;
    // the sync list names jobs by their key, whatever title the runner gave them.
    void tableShowsLiveValues()
    {
        // The values are tick * 0.25 - 0.8337467908859253, so they change every tick and no tick
        // gives exactly zero.
        Producer producer;
        producer.valueAt = [](int tick) { return tick * 0.25 - 0.8337467908859253; };
        producer.jobs[1].title = "Unknown"; // what the simulator calls a job it does not know
        // Stored again so that the receiver holds the copy with the new title.
        GlobalJobReceiver::instance()->storeJob(producer.jobs[1]);
        auto w = window();
        producer.timer.start();
        auto *table = child<LoggingResultTableView>(w.get(), "tableView");
        int row = -1;
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            if (table->model()->item(r, LoggingResultTableView::ResultColumn)->text() == "A1")
                row = r;
        }
        QVERIFY(row >= 0);
        QCOMPARE(table->model()->item(row, LoggingResultTableView::ResultNameColumn)->text(), "A1");
        const auto value = [&] {
            return table->model()->item(row, LoggingResultTableView::ValueColumn)->text();
        };
        static const QRegularExpression threeDecimals(QStringLiteral("^-?\\d+\\.\\d{3}$"));
        // Waits for the first published value: three decimals and not the 0.000 of the stored "0".
        QTRY_VERIFY_WITH_TIMEOUT(threeDecimals.match(value()).hasMatch() && value() != "0.000", 5000);
        const QString first = value();
        QTRY_VERIFY_WITH_TIMEOUT(value() != first, 5000);
        producer.timer.stop();

        // Tab 1 lists the sync jobs by job name, with the job's title only in the tool tip.
        auto *tabs = child<QTabWidget>(w.get(), "tabWidget");
        tabs->setCurrentIndex(1);
        auto *available = child<QListWidget>(w.get(), "listSyncJobs");
        QStringList names;
        for (int i = 0; i < available->count(); ++i)
            names << available->item(i)->text();
        names.sort();
        QCOMPARE(names, (QStringList{"JOB_A", "JOB_B"}));
        QCOMPARE(available->findItems("JOB_B", Qt::MatchExactly).first()->toolTip(),
                 QStringLiteral("Unknown"));
    }

    // Clicking JOB_B in the available list moves it to the selected list, and clicking it there
    // moves it back. The log written with the sync job is then compared with a plain one.
    void markersAndSyncJobs()
    {
        Producer producer;
        auto w = window();
        producer.timer.start();
        // JOB_B becomes a sync job.
        auto *tabs = child<QTabWidget>(w.get(), "tabWidget");
        tabs->setCurrentIndex(1);
        auto *available = child<QListWidget>(w.get(), "listSyncJobs");
        auto *selected = child<QListWidget>(w.get(), "listSelectedSyncJobs");
        QCOMPARE(available->count(), 2);
        const QList<QListWidgetItem *> found =
            available->findItems(QStringLiteral("JOB_B"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        available->setCurrentItem(found.first());
        emit available->itemClicked(found.first());
        QCOMPARE(selected->count(), 1);
        tabs->setCurrentIndex(0);

        exec(w.get());
        QTRY_COMPARE(pill(w.get()), QStringLiteral("Logging"));
        QTRY_VERIFY(w->dataLogger()->lineCount() >= 2);
        // Names, not their order: a second log in the same second is "<name>-2.csv".
        const QString syncedFile = w->dataLogger()->fileName();
        // Rows written after each press carry its marker.
        for (int i = 0; i < 3; ++i) {
            // After each Return the test waits for two more lines, so rows carrying the new marker
            // are written before the next press.
            const int before = w->dataLogger()->lineCount();
            QTest::keyClick(w.get(), Qt::Key_Return);
            QTRY_VERIFY(w->dataLogger()->lineCount() >= before + 2);
        }
        exec(w.get());
        QVERIFY(waitStopped(w.get()));

        // Back out of the sync list: a new log writes its rows again.
        selected->setCurrentRow(0);
        emit selected->itemClicked(selected->item(0));
        QCOMPARE(selected->count(), 0);
        exec(w.get());
        QTRY_COMPARE(pill(w.get()), QStringLiteral("Logging"));
        QTRY_VERIFY(w->dataLogger()->lineCount() >= 6);
        const QString plainFile = w->dataLogger()->fileName();
        exec(w.get());
        QVERIFY(waitStopped(w.get()));
        producer.timer.stop();

        QCOMPARE(csvFiles().size(), 2);
        QVERIFY(syncedFile != plainFile);
        const QList<QStringList> synced = readCsv(syncedFile);
        const QList<QStringList> plain = readCsv(plainFile);
        QCOMPARE(synced.first(), (QStringList{"time", "A1", "A2", "B1", "MARKER"}));
        // One row per JOB_A only, B1 filled from the sync job; markers 1, 2, 3 in order.
        // Each row carries the marker count so far: the three presses show up in order.
        QStringList markers;
        // Keeps each marker value where it changes. Marker.0 to Marker.3 in order show that each
        // of the three presses raised the count once.
        for (int r = 1; r < synced.size(); ++r) {
            QCOMPARE(synced.at(r).size(), 5);
            if (markers.isEmpty() || markers.last() != synced.at(r).at(4))
                markers << synced.at(r).at(4);
        }
        QCOMPARE(markers, (QStringList{"Marker.0", "Marker.1", "Marker.2", "Marker.3"}));
        QVERIFY(!synced.last().at(3).isEmpty());
        const int syncedRows = synced.size() - 1;
        // Without the sync job both jobs write rows: about twice as many per second.
        QVERIFY(plain.size() - 1 >= 6);
        Q_UNUSED(syncedRows);
    }

    void ruleOpensAndClosesFiles()
    {
        Producer producer;
        // In range (10..20] for ticks 5..9 and 15..19.
        producer.valueAt = [](int tick) { return (tick % 10) >= 5 ? 15.0 : 1.0; };
        // A rule set on the Conditions tab with no result chosen must refuse to start. A maximum
        // that is not a number must refuse as well and leave no file.
        auto w = window();
        auto *tabs = child<QTabWidget>(w.get(), "tabWidget");
        auto *enable = child<QCheckBox>(w.get(), "chkRuleEnable");
        auto *jobs = child<QComboBox>(w.get(), "cmbJobs");
        auto *minField = child<QLineEdit>(w.get(), "txtMin");
        auto *maxField = child<QLineEdit>(w.get(), "txtMax");

        // No result chosen: refused with a message.
        enable->setChecked(true);
        minField->setText(QStringLiteral("10"));
        maxField->setText(QStringLiteral("20"));
        exec(w.get());
        QVERIFY(w->message().contains(QStringLiteral("no result")));
        QVERIFY(!w->isLogging());

        tabs->setCurrentIndex(2);
        // One entry per result of the two jobs: A1 and A2 of JOB_A, and B1 of JOB_B.
        QCOMPARE(jobs->count(), 3);
        jobs->setCurrentIndex(jobs->findText(QStringLiteral("A1 (JOB_A)")));
        QVERIFY(jobs->currentIndex() >= 0);
        maxField->setText(QStringLiteral("abc"));
        exec(w.get());
        QVERIFY(w->message().contains(QStringLiteral("maximum")));
        QVERIFY(!w->isLogging());
        QVERIFY(csvFiles().isEmpty());

        maxField->setText(QStringLiteral("20"));
        openAndCloseOneFile(w.get()); // the rule stays
        QVERIFY(w->message().isEmpty());
        const int before = csvFiles().size();
        // Ticks 1 to 4 give 1, ticks 5 to 9 give 15, ticks 10 to 14 give 1 again and ticks 15 to
        // 19 give 15. The pill goes to Logging at about half a second, to Stopped at one second
        // and to Logging again at 1.5 seconds. Each start opens a new file, so at least two
        // appear.
        producer.timer.start();
        QTRY_COMPARE_WITH_TIMEOUT(pill(w.get()), QStringLiteral("Logging"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(pill(w.get()), QStringLiteral("Stopped"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(pill(w.get()), QStringLiteral("Logging"), 5000);
        producer.timer.stop();
        QTRY_VERIFY(csvFiles().size() >= before + 2);
        w->close();
    }

    // One job name on two ECUs: the Rules list names each ECU, and the rule chosen there watches
    // that ECU's result only; the other ECU's values of the same name neither start nor fill it.
    void ruleOnOneEcuOfSharedJob()
    {
        // JOB_A is known on DME and on EGS, each with A1. Because the names clash, the Rules list
        // adds the ECU to each entry, unlike the "A1 (JOB_A)" entry in ruleOpensAndClosesFiles.
        const QList<CJob> known{job("DME", "JOB_A", 0, {result("A1", "0")}),
                                job("EGS", "JOB_A", 0, {result("A1", "0")})};
        for (const CJob &j : known)
            GlobalJobReceiver::instance()->storeJob(j);
        // Removes both jobs from the receiver even when a check returns early.
        const auto forget = qScopeGuard([&known] {
            for (const CJob &j : known)
                GlobalJobReceiver::instance()->removeJob(j);
        });
        auto w = window();
        child<QTabWidget>(w.get(), "tabWidget")->setCurrentIndex(2);
        auto *jobs = child<QComboBox>(w.get(), "cmbJobs");
        QCOMPARE(jobs->count(), 2);
        jobs->setCurrentIndex(jobs->findText(QStringLiteral("A1 (JOB_A, EGS)")));
        QVERIFY(jobs->currentIndex() >= 0);
        QVERIFY(jobs->findText(QStringLiteral("A1 (JOB_A, DME)")) >= 0);
        child<QCheckBox>(w.get(), "chkRuleEnable")->setChecked(true);
        child<QLineEdit>(w.get(), "txtMin")->setText(QStringLiteral("10"));
        child<QLineEdit>(w.get(), "txtMax")->setText(QStringLiteral("20"));
        openAndCloseOneFile(w.get()); // the rule stays
        const int before = int(csvFiles().size());

        // DME in range first: no file until EGS is.
        const QList<std::pair<const char *, int>> runs{{"DME", 15}, {"EGS", 1}, {"DME", 16}, {"EGS", 17}};
        // The runs go straight into the ring buffer without a Producer. DME 15 and DME 16 are in
        // range but belong to the other ECU, and EGS 1 is out of range. Only EGS 17 opens the
        // file.
        for (const auto &[ecu, value] : runs) {
            auto p = QSharedPointer<CJob>::create(job(ecu, "JOB_A", QDateTime::currentMSecsSinceEpoch(),
                                                      {result("A1", QString::number(value))}));
            JobRingBuffer::instance().push(p, 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(int(csvFiles().size()), before + 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(w->dataLogger()->lineCount(), 1, 20000);
        const QList<QStringList> rows = readCsv(QDir::fromNativeSeparators(w->dataLogger()->fileName()));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0), (QStringList{"time", "A1", "A1", "MARKER"}));
        // The single row has DME's latest value, 16, next to the EGS value that started it, 17.
        QCOMPARE(rows.at(1).mid(1), (QStringList{"16", "17", "Marker.0"}));
        exec(w.get());
        w->close();
    }

    // P3 logs only B1. A third job that appears during logging adds a table row, but it must not
    // add a column or start a new file.
    void newJobDuringLogKeepsPreset()
    {
        Producer producer;
        DataLoggerUtils::savePreset(QStringLiteral("P3"), {DataLoggerSet::entry("EGS", "JOB_B", "B1")});
        auto w = window();
        auto *combo = child<QComboBox>(w.get(), "cmbPreset");
        combo->setCurrentIndex(combo->findText(QStringLiteral("P3")));
        producer.timer.start();
        exec(w.get());
        QTRY_VERIFY(w->dataLogger()->lineCount() >= 3);
        CJob third = job("KOMBI", "JOB_C", 0, {result("C1", "5")});
        producer.jobs.append(third);
        GlobalJobReceiver::instance()->storeJob(third);
        // The table grows to four rows once the new job is listed, while the logged columns stay
        // as P3 chose them.
        QTRY_COMPARE(child<LoggingResultTableView>(w.get(), "tableView")->model()->rowCount(), 4);
        QCOMPARE(w->columns().size(), 1);
        QCOMPARE(w->columns().first().resultName, QByteArray("B1"));
        const int lines = w->dataLogger()->lineCount();
        QTRY_VERIFY(w->dataLogger()->lineCount() >= lines + 3);
        exec(w.get());
        QVERIFY(waitStopped(w.get()));
        producer.timer.stop();
        // Same columns: the refresh started no new file, and every row fits its header.
        const QStringList files = csvFiles();
        QCOMPARE(files.size(), 1);
        const QList<QStringList> rows = readCsv(files.first());
        for (const QStringList &row : rows)
            QCOMPARE(row.size(), rows.first().size());
    }

    // P4 names the custom block MY_BLOCK on DME and two results of JOB_Q on EGS. Start jobs must
    // open STATUS_BLOCK with the block's argument, plus JOB_Q once rather than once per result.
    void startJobsQueuesPresetJobsOnce()
    {
        Producer producer;
        DataLoggerUtils::savePreset(QStringLiteral("P4"), {DataLoggerSet::entry("DME", "MY_BLOCK", "X"),
                                                           DataLoggerSet::entry("EGS", "JOB_Q", "Q1"),
                                                           DataLoggerSet::entry("EGS", "JOB_Q", "Q2")});
        FakeMain main;
        auto w = window(&main);
        w->setCustomJobSource(std::make_shared<FakeCustomJobs>());
        auto *combo = child<QComboBox>(w.get(), "cmbPreset");
        combo->setCurrentIndex(combo->findText(QStringLiteral("P4")));
        child<QPushButton>(w.get(), "btnStartJobs")->click();
        QCOMPARE(main.opened.size(), 2);
        QCOMPARE(main.opened.at(0).jobName, QByteArray("STATUS_BLOCK"));
        QCOMPARE(main.opened.at(0).argument, QByteArray("1;2;3"));
        QCOMPARE(main.opened.at(1).jobName, QByteArray("JOB_Q"));
        QVERIFY(w->hasFocus());
        // Both jobs are in the JobQueue now, so a second click opens nothing.
        child<QPushButton>(w.get(), "btnStartJobs")->click();
        QCOMPARE(main.opened.size(), 2); // queued already
        // Takes the jobs out of the queue again so that later tests do not see them.
        for (CJob j : main.opened)
            JobQueue::instance()->removeJob(j);
    }

    // Closing during a log must stop the logger and close its file. Destroying the window must
    // delete the logger. The preset chosen here must be the one a new window opens with.
    void closingWhileLoggingClosesTheFile()
    {
        Producer producer;
        DataLoggerUtils::savePreset(QStringLiteral("P5"), {DataLoggerSet::entry("DME", "JOB_A", "A2")});
        auto w = window();
        auto *combo = child<QComboBox>(w.get(), "cmbPreset");
        combo->setCurrentIndex(combo->findText(QStringLiteral("P5")));
        producer.timer.start();
        exec(w.get());
        QTRY_VERIFY(w->dataLogger()->lineCount() >= 2);
        // The QPointer turns null once the logger is destroyed, so the checks after close and
        // reset never touch a deleted object.
        QPointer<DataLogger> logger = w->dataLogger();
        w->close();
        QTRY_VERIFY(logger.isNull() || logger->status() == DataLogger::STOPPED);
        w.reset();
        producer.timer.stop();
        QTRY_VERIFY(logger.isNull());
        const QList<QStringList> rows = readCsv(csvFiles().first());
        QCOMPARE(rows.first(), (QStringList{"time", "A2", "MARKER"}));
        auto next = window();
        QCOMPARE(child<QComboBox>(next.get(), "cmbPreset")->currentText(), QStringLiteral("P5"));
    }

    // A writer killed between creating korvu.ini.lock and filling it leaves it empty. Closing or
    // destroying the window writes its settings at once all the same, instead of holding the GUI
    // thread until the lock turns stale (30 s).
    void settingsWrittenPastAnEmptyLock_data()
    {
        // Closing the window and destroying it without a close are both run.
        QTest::addColumn<bool>("destroy"); // destroyed without a close first
        QTest::newRow("close") << false;
        QTest::newRow("destroy") << true;
    }
    void settingsWrittenPastAnEmptyLock()
    {
        QFETCH(bool, destroy);
        // A different preset per data row, so the value read from the ini proves that this row's
        // write happened.
        const QString preset = destroy ? QStringLiteral("Locked destroy") : QStringLiteral("Locked close");
        DataLoggerUtils::savePreset(preset, {DataLoggerSet::entry("DME", "JOB_A", "A1")});
        auto w = window();
        auto *combo = child<QComboBox>(w.get(), "cmbPreset");
        combo->setCurrentIndex(combo->findText(preset));
        QCOMPARE(combo->currentText(), preset);

        const QString ini = AppSettings::instance().fileName();
        const QString lockPath = ini + QStringLiteral(".lock");
        QVERIFY(TestUtil::writeFile(lockPath, QByteArray())); // just left behind
        // QTest fails the test if this warning does not appear, so the empty lock file must be
        // removed with that message.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression("AppSettings: removed the empty lock file .*korvu\\.ini\\.lock"));
        QElapsedTimer took;
        took.start();
        if (destroy)
            w.reset();
        else
            w->close();
        // A lock is stale after 30 s: this must not have waited for that.
        QVERIFY2(took.elapsed() < QLockFile(lockPath).staleLockTime() / 2,
                 qPrintable(QString::number(took.elapsed())));
        // The lock file is gone, and all 11 logging keys are written with the chosen preset.
        QVERIFY(!QFile::exists(lockPath));
        const auto written = TestUtil::parseIni(ini);
        QCOMPARE(written.value(QStringLiteral("logging/preset")), preset);
        const QStringList keys = written.keys().filter(QRegularExpression(QStringLiteral("^logging/")));
        QCOMPARE(keys.size(), 11);
    }

    // The font set the way the Themes dialog sets it: at a larger size the table's rows show their
    // lines whole, and after 9 pt again they are as compact as before.
    void tableRowsFollowFont_data()
    {
        QTest::addColumn<int>("points");
        QTest::newRow("14 pt") << 14;
        QTest::newRow("18 pt") << 18;
    }
    // The row height at 9 pt is recorded, then the font is set to the larger size and back. The
    // row must show its line whole at the larger size and return to exactly the recorded height.
    void tableRowsFollowFont()
    {
        QFETCH(int, points);
        auto reset = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        qApp->setStyleSheet(FontSheet::sized(9));
        Producer producer;
        auto w = window();
        auto *table = child<LoggingResultTableView>(w.get(), "tableView");
        QVERIFY(table->model()->rowCount() > 0);
        QVERIFY(FontSheet::rowHoldsLine(*table, 0));
        const int compact = table->rowHeight(0);
        qApp->setStyleSheet(FontSheet::sized(points));
        QTRY_COMPARE(table->font().pointSize(), points);
        QTRY_VERIFY2(FontSheet::rowHoldsLine(*table, 0), qPrintable(QString::number(table->rowHeight(0))));
        qApp->setStyleSheet(FontSheet::sized(9));
        QTRY_COMPARE(table->rowHeight(0), compact);
    }

    // "(" is not a valid pattern. All three rows stay visible, and the filter field's tool tip
    // says why.
    void invalidFilterShowsAllRows()
    {
        Producer producer;
        auto w = window();
        child<QLineEdit>(w.get(), "txtFilter")->setText(QStringLiteral("("));
        QCOMPARE(child<LoggingResultTableView>(w.get(), "tableView")->visibleSourceRows().size(), 3);
        QVERIFY(!child<QLineEdit>(w.get(), "txtFilter")->toolTip().isEmpty());
    }

    // A second click where the first went must hit the same button: it stays where it is while
    // logging starts and stops and messages come and go.
    void startStopButtonStaysPut()
    {
        // place flushes posted events so that any pending layout change is done, then returns the
        // button's rectangle in window coordinates. Each step below compares it with where the
        // button started.
        Producer producer;
        auto w = window();
        auto *button = child<QPushButton>(w.get(), "btnExec");
        const auto place = [&] {
            // Whatever the change asked of the layout is done.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            return QRect(button->mapTo(w.get(), QPoint(0, 0)), button->size());
        };
        const QRect start = place();
        QVERIFY(w->rect().contains(start));

        producer.timer.start();
        exec(w.get());
        QTRY_COMPARE(pill(w.get()), QStringLiteral("Logging"));
        QTRY_VERIFY(!child<QLabel>(w.get(), "labelFileName")->text().isEmpty());
        QCOMPARE(place(), start);
        exec(w.get());
        QVERIFY(waitStopped(w.get()));
        producer.timer.stop();
        QCOMPARE(place(), start);

        // A refused start shows a message, and a working one takes it away.
        child<QCheckBox>(w.get(), "chkRuleEnable")->setChecked(true);
        exec(w.get());
        QVERIFY(!w->message().isEmpty());
        QCOMPARE(place(), start);
        const QString longMessage =
            QStringLiteral("Cannot write %1: the disk is full. ").arg(m_logs).repeated(6);
        // A disk error, emitted straight from the logger, repeated to a length the label cannot
        // show in one line.
        emit w->dataLogger()->errorOccurred(longMessage);
        QCOMPARE(w->message(), longMessage);
        QCOMPARE(place(), start);
        // Shortened where it does not fit, whole in its tool tip.
        auto *label = child<QLabel>(w.get(), "labelMessage");
        QVERIFY(label->text().size() < longMessage.size());
        QCOMPARE(label->toolTip(), longMessage);
        // With the rule disabled the next start works and clears the message.
        child<QCheckBox>(w.get(), "chkRuleEnable")->setChecked(false);
        exec(w.get());
        QVERIFY(w->message().isEmpty());
        QTRY_COMPARE(pill(w.get()), QStringLiteral("Logging"));
        QCOMPARE(place(), start);
        exec(w.get());
        QVERIFY(waitStopped(w.get()));
        QCOMPARE(place(), start);
    }
};

QTEST_MAIN(TestLoggingWindow)
#include "tst_loggingwindow.moc"
