// External sensor sources in the whole program: the menu entry opens the set-up window, two AEM
// sources read from pty pairs, and every reading published before the main window goes is in the
// day's database after shut-down.
#include "ptypair.h"

#include "app/mainwindow.h"
#include "base/appsettings.h"
#include "jobs/jobringbuffer.h"
#include "recording/jobdatabase.h"
#include "sensors/extsourcemanager.h"
#include "sensorsui/extloggersetupwindow.h"
#include "sensorsui/innovateconfigform.h"
#include "sensorsui/innovatetesterwindow.h"
#include "serialui/serialportpickerdialog.h"

#include <QAction>
#include <QComboBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Counts the job_executions rows joined to a job of the given name under the AEM program in the
// SQLite file at the given path. It returns -1 when the file cannot be opened or the query yields
// no row, so a failed read never equals an expected count.
qint64 executionsOf(const QString &file, const QString &jobName)
{
    qint64 n = -1;
    {
        // The inner scope ends the QSqlDatabase and QSqlQuery handles before removeDatabase, which
        // Qt wants called only once no handle to the connection is left. The fixed name "check"
        // means two calls must not overlap.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT COUNT(*) FROM job_executions e JOIN jobs j ON e.jobId = j.id "
                                     "WHERE j.name = ? AND j.prgName = 'AEM'"));
            q.addBindValue(jobName);
            if (q.exec() && q.next())
                n = q.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return n;
}

// Drains every entry the cursor can currently read and adds one to counts for each entry whose
// code is 0, then returns the total for jobName. The caller keeps counts between calls because
// entries drained in one call are counted only then, so totals have to accumulate across polls.
int publishedOf(JobRingCursor *cursor, const QByteArray &jobName, QHash<QByteArray, int> &counts)
{
    JobPtr job;
    int code = 0;
    // Entries with a non-zero code are read but never counted.
    while (JobRingBuffer::instance().tryRead(cursor, job, code))
        if (code == 0)
            ++counts[job->jobName];
    // value() gives 0 for a name not yet seen, so polls made before the first reading compare as
    // 0.
    return counts.value(jobName);
}

} // namespace

class TestMainWindowSensors : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The day's database is later looked for inside m_dir, so the working directory is set to
        // it here, before any window exists.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // These settings are written before any MainWindow is built: the runner's autostart is off
        // and serial autodetection is marked as already done.
        AppSettings::instance().setValue("services", "runner/autostart", false);
        AppSettings::instance().setValue("serial", "autodetect_done", true);
    }

    // "Innovate Config" after "PLX Config"; each activation opens a further form inside the area.
    void innovateConfigFromTheMenu()
    {
        MainWindow w({QStringLiteral("korvu")});
        w.resize(1000, 700);
        w.show();
        auto *menu = w.findChild<QMenu *>(QStringLiteral("menuExternal_Source"));
        QVERIFY(menu);
        QStringList texts;
        for (const QAction *action : menu->actions())
            texts.append(action->text());
        // Only the tail from "PLX Config" onward is compared, so menu entries before it can change
        // without affecting this check.
        QCOMPARE(texts.mid(texts.indexOf(QStringLiteral("PLX Config"))),
                 (QStringList{"PLX Config", "Innovate Config", "Innovate Simulator"}));
        auto *action = w.findChild<QAction *>(QStringLiteral("actionInnovate_Config"));
        // Triggering twice checks that a second activation adds a second form rather than reusing
        // the first.
        action->trigger();
        action->trigger();
        const QList<InnovateConfigForm *> forms = w.findChildren<InnovateConfigForm *>();
        QCOMPARE(forms.size(), 2);
        for (InnovateConfigForm *form : forms) {
            auto *sub = qobject_cast<QMdiSubWindow *>(form->parentWidget());
            QVERIFY(sub && sub->testAttribute(Qt::WA_DeleteOnClose));
            QVERIFY(sub->width() >= 550 && sub->height() >= 310);
            // Each sub-window must lie inside the visible viewport, not just within the area's
            // overall size.
            QVERIFY(sub->mdiArea()->viewport()->rect().contains(sub->geometry()));
        }
        w.findChild<QAction *>(QStringLiteral("actionInnovate"))->trigger();
        auto *tester = w.findChild<InnovateTesterWindow *>();
        QVERIFY(tester);
        auto *sub = qobject_cast<QMdiSubWindow *>(tester->parentWidget());
        QVERIFY(sub && sub->width() >= 618 && sub->height() >= 476);
        QVERIFY(sub->mdiArea()->viewport()->rect().contains(sub->geometry()));
    }

    void twoSourcesRecordedUntilShutdown()
    {
        PtyPair afr, boost;
        QVERIFY2(afr.isValid() && boost.isValid(), qPrintable(afr.errorString()));
        const QStringList ports{afr.devicePort(), boost.devicePort()};
        // The picker lists exactly these two ports in this order, which is why port index 0 below
        // means the AFR pty and index 1 the boost pty.
        SerialPortPickerDialog::setPortEnumerator([ports] {
            QList<SerialPortPickerDialog::PortInfo> list;
            for (const QString &name : ports)
                list.append({name, QStringLiteral("pty"), {}, {}, 0, 0, false});
            return list;
        });
        // The reader is added before the window exists so that no reading published later is
        // missed.
        JobRingCursor *cursor = JobRingBuffer::instance().addReader();
        QHash<QByteArray, int> counts;
        constexpr int readings = 40;
        {
            MainWindow w({QStringLiteral("korvu")});
            w.show();
            auto *action = w.findChild<QAction *>(QStringLiteral("actionExternal_source"));
            QVERIFY(action);
            QCOMPARE(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
            action->trigger();
            ExtLoggerSetupWindow *setup = w.findChild<ExtLoggerSetupWindow *>();
            QVERIFY(setup);
            QVERIFY(setup->isVisible());
            auto *device = setup->findChild<QComboBox *>(QStringLiteral("comboBox"));
            auto *port = setup->findChild<QComboBox *>(QStringLiteral("cmbComPort"));
            auto *connectButton = setup->findChild<QPushButton *>(QStringLiteral("pushButton"));
            // Device index 0 pairs with port 0 for the AFR source, and index 1 with port 1 for
            // boost. The isRunning checks by name confirm the pairing.
            device->setCurrentIndex(0);
            port->setCurrentIndex(0);
            connectButton->click();
            device->setCurrentIndex(1);
            port->setCurrentIndex(1);
            connectButton->click();
            QVERIFY(ExtSourceManager::instance()->isRunning(QStringLiteral("AEM_AFR")));
            QVERIFY(ExtSourceManager::instance()->isRunning(QStringLiteral("AEM_BOOST")));
            QTest::qWait(50);
            for (int i = 0; i < readings; ++i) {
                // AFR lines carry one number, e.g. i = 5 gives "14.05\r\n". Boost lines carry the
                // index, a tab and 1, e.g. "5\t1\r\n".
                QVERIFY(afr.write(QByteArray::number(14.0 + i / 100.0) + "\r\n"));
                QVERIFY(boost.write(QByteArray::number(i) + "\t1\r\n"));
            }
            // The first call drains the cursor for both names into counts, so the second mostly
            // reads totals already gathered. Polling lasts up to 10 s.
            QTRY_VERIFY_WITH_TIMEOUT(publishedOf(cursor, "AEM_AFR", counts) == readings &&
                                         publishedOf(cursor, "AEM_BOOST", counts) == readings,
                                     10000);
            // The window closes with both sources running.
        }
        // The window's destructor ran at the closing brace, and it must have stopped the source.
        QVERIFY(!ExtSourceManager::instance()->isRunning(QStringLiteral("AEM_AFR")));
        ExtSourceManager::destroy();
        SerialPortPickerDialog::setPortEnumerator({});
        // The file name is derived from QDate::currentDate() at this moment.
        const QString day = m_dir.filePath(JobDatabase::fileNameForDate(QDate::currentDate()));
        // One execution row per published reading is expected, 40 for each source.
        QCOMPARE(executionsOf(day, QStringLiteral("AEM_AFR")), qint64(readings));
        QCOMPARE(executionsOf(day, QStringLiteral("AEM_BOOST")), qint64(readings));
    }
};

QTEST_MAIN(TestMainWindowSensors)
#include "tst_mainwindowsensors.moc"
