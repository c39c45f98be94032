// A plot window shared through the streaming relay in simulation mode: its (hidden) streaming
// button opens the dialog the main window provides; once the relay gave an id, a meta line and
// then value lines reach the relay, and closing the dialog does not stop them. Needs a Secret
// Service for the relay token (the keyring run).
#include "app/mainwindow.h"
#include "base/appsettings.h"
#include "jobs/jobqueue.h"
#include "plots/plotwindow.h"
#include "relaytestsupport.h"
#include "remote/secretstore.h"
#include "streamingui/streamingdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestMainWindowStreaming : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath("korvu.ini"));
        // The recording database is switched off and the WebSocket port is 0, so this test creates
        // neither a database nor a server on a fixed port.
        AppSettings::instance().setValue("services", "database/enabled", false);
        AppSettings::instance().setValue("services", "websocket/port", 0);
    }

    void plotWindowStreams()
    {
        // The spy is connected before the write so that secretWritten cannot be missed. Its second
        // argument is the error code checked below.
        QSignalSpy written(SecretStore::instance(), &SecretStore::secretWritten);
        SecretStore::instance()->write(StreamingDialog::TokenKey, "token12345");
        QVERIFY(written.wait(10000));
        if (written.first().at(1).toInt() != SecretStore::NoError)
            QSKIP("no Secret Service (the keyring run has one)");
        MockRelay relay;
        if (!relay.start())
            QSKIP("node is missing (scripts/setup.sh installs it)");
        // These settings point the streaming client at the mock relay on loopback without TLS, and
        // they are written before the window is built.
        AppSettings::instance().setValue("streaming", "host", "127.0.0.1");
        AppSettings::instance().setValue("streaming", "port", relay.port);
        AppSettings::instance().setValue("streaming", "tls", false);

        MainWindow w({"korvu", "simulation"});
        w.show();
        CJob job("D_MOTOR", "STATUS_LESEN");
        QVERIFY(JobQueue::instance()->addJob(job));
        auto *plot = qobject_cast<PlotWindow *>(w.createPlotWindow(job, Qt::WindowFlags(0x37)));
        QVERIFY(plot);
        plot->show();
        // The button is hidden, so its slot is invoked by name through the meta-object instead of
        // clicking it.
        QVERIFY(plot->findChild<QPushButton *>("btnStreaming")->isHidden());
        QVERIFY(QMetaObject::invokeMethod(plot, "on_btnStreaming_clicked"));
        auto *dialog = plot->findChild<StreamingDialog *>();
        QVERIFY(dialog);
        // The dialog is a child of the plot, yet it must be its own top-level window.
        QVERIFY(dialog->isWindow());
        QVERIFY(dialog->isVisible());

        dialog->findChild<QCheckBox *>("chkEnableStreaming")->setChecked(true);
        // The first bytes the relay receives must be the stored token, so enabling streaming reads
        // it back from the secret store.
        QTRY_COMPARE(relay.received, QByteArray("token12345"));
        // The relay answers with a viewer id ended by a newline. The same id later shows up at the
        // end of the dialog's URL.
        relay.send("e2e-viewer\n");
        // The test waits for at least three lines: one meta line, then two value lines.
        QTRY_VERIFY_WITH_TIMEOUT(relay.linesAfter(10).size() >= 3, 10000);
        const QList<QByteArray> lines = relay.linesAfter(10);
        // Each line must end in exactly one newline, so no line can hold two JSON records.
        for (const QByteArray &line : lines.first(3))
            QVERIFY2(line.endsWith('\n') && line.count('\n') == 1, line.constData());
        const QJsonObject meta = QJsonDocument::fromJson(lines.at(0)).object();
        QCOMPARE(meta.value("_type").toString(), QStringLiteral("meta"));
        const QJsonArray columns = meta.value("columns").toArray();
        QVERIFY(!columns.isEmpty());
        // The first column names the ECU of the plotted job.
        QCOMPARE(columns.first().toObject().value("ecu").toString(), QStringLiteral("D_MOTOR"));
        for (int i = 1; i < 3; ++i) {
            const QJsonObject values = QJsonDocument::fromJson(lines.at(i)).object();
            QVERIFY(values.value("timestamp").toDouble() > 0);
            // A value line has one entry per meta column, and entries match columns by name: the
            // first value's name equals the first column's resultname.
            QCOMPARE(values.value("values").toArray().size(), columns.size());
            QCOMPARE(values.value("values").toArray().first().toObject().value("name"),
                     columns.first().toObject().value("resultname"));
        }

        // Close only hides it: the lines keep coming, and the button brings the same dialog back.
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
        QVERIFY(!dialog->isVisible());
        // Counting from the current total, more than two further lines are required after the
        // close, which shows the stream goes on.
        const int before = int(relay.linesAfter(10).size());
        QTRY_VERIFY_WITH_TIMEOUT(relay.linesAfter(10).size() > before + 2, 10000);
        QVERIFY(QMetaObject::invokeMethod(plot, "on_btnStreaming_clicked"));
        // Invoking the slot again reuses the hidden dialog instead of adding a second one.
        QCOMPARE(plot->findChildren<StreamingDialog *>().size(), 1);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->findChild<QLineEdit *>("txtUrl")->text().endsWith("?url=e2e-viewer"));
        // The job is taken off the shared queue again after the checks.
        JobQueue::instance()->removeJob(job);
    }
};

QTEST_MAIN(TestMainWindowStreaming)
#include "tst_mainwindowstreaming.moc"
