// The main window's INPA Engine entry with the API double as EDIABAS library and the main job
// runner polling: a Real-mode window takes the session on its own thread without freezing the
// GUI, the runner stands aside until the window closes and polls again afterwards (unless the
// user had paused it), a second Real window is refused while a Simulator window runs beside.
#include "apidouble.h"
#include "app/mainwindow.h"
#include "app/mdiarea.h"
#include "ediabas/ediabasapi.h"
#include "inpahost/inparealsession.h"
#include "inpahost/inparunnerthread.h"
#include "inpahost/inpasessioncoordinator.h"
#include "inpawindow/inpaenginewindow.h"
#include "jobs/cjob.h"
#include "jobs/ediabaspolling.h"
#include "jobs/ediabassessionclaim.h"
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "jobs/qrunnerthread.h"
#include "windowscripts.h"

#include "testutil.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

QString tagOf(const QString &line)
{
    return line.section(QLatin1Char(' '), 0, 0);
}

qsizetype indexOfContaining(const QStringList &lines, const QString &text, qsizetype from = 0)
{
    for (qsizetype i = from; i < lines.size(); ++i)
        if (lines[i].contains(text))
            return i;
    return -1;
}

// The longest gap between the ticks of a 10 ms GUI timer while it lives, less the time the GUI
// thread and the X server waited for a CPU in it (a busy machine stretches a gap by that; work on
// the GUI thread does not wait for a CPU).
class TickWatch
{
public:
    TickWatch()
    {
        m_clock.start();
        m_lastQueued = queuedMs();
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            const qint64 queued = queuedMs();
            m_longest = qMax(m_longest, now - m_last - (queued - m_lastQueued));
            m_last = now;
            m_lastQueued = queued;
        });
        m_timer.start();
    }
    qint64 longestGap() const { return m_longest; }

private:
    static qint64 queuedMs() { return TestUtil::runQueueWaitMs() + TestUtil::displayServerRunQueueWaitMs(); }

    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_lastQueued = 0;
    qint64 m_longest = 0;
};

// Everything published after the reader was made.
struct RingReader
{
    JobRingCursor *cursor = JobRingBuffer::instance().addReader();
    ~RingReader() { JobRingBuffer::instance().removeReader(cursor); }
    QStringList names()
    {
        QStringList out;
        JobPtr job;
        int code = 0;
        while (JobRingBuffer::instance().tryRead(cursor, job, code))
            out.append(QString::fromUtf8(job->jobName));
        return out;
    }
};

} // namespace

class TestInpaMainWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<MainWindow> m_main;

    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // A new INPA window through the hidden Tools entry.
    InpaEngineWindow *openWindow()
    {
        auto *action = m_main->findChild<QAction *>(QStringLiteral("actionINPA_Engine"));
        if (!action || action->isVisible())
            return nullptr;
        const qsizetype before = m_main->mdiArea()->subWindowList().size();
        action->trigger();
        const QList<QMdiSubWindow *> subs = m_main->mdiArea()->subWindowList();
        if (subs.size() != before + 1 || subs.last()->windowTitle() != QStringLiteral("INPA Engine"))
            return nullptr;
        return qobject_cast<InpaEngineWindow *>(subs.last()->widget());
    }

    static QMdiSubWindow *subOf(QWidget *w) { return qobject_cast<QMdiSubWindow *>(w->parentWidget()); }

    static void start(InpaEngineWindow *w, const QString &ipo, const QString &json = QString())
    {
        w->ipoPathEdit->setText(ipo);
        w->modeCombo->setCurrentIndex(json.isEmpty() ? 0 : 1);
        w->simJsonEdit->setText(json);
        QTest::mouseClick(w->startButton, Qt::LeftButton);
    }

    static bool showsTitle(InpaEngineWindow *w)
    {
        return QTest::qWaitFor(
            [w] { return w->output->toPlainText().startsWith(QStringLiteral("== title ==\n")); }, 20000);
    }

    bool polling()
    {
        const qsizetype from = ApiDouble::trace().size();
        return QTest::qWaitFor(
            [from] { return indexOfContaining(ApiDouble::trace(), "apiJob DME POLL", from) >= 0; }, 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(WindowScripts::writeAll(QDir(m_dir.path())));
        EdiabasPolling::Pacing fast;
        fast.pollMs = 1;
        fast.initPauseMs = 0;
        fast.resetPauseMs = 0;
        EdiabasPolling::setPacing(fast);
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
    }

    void init()
    {
        ApiDoubleJob pollAnswer;
        pollAnswer.ecu = "DME";
        pollAnswer.job = "POLL";
        pollAnswer.result("STAT_WERT", 6, "1");
        ApiDoubleJob ident;
        ident.ecu = "MSD80";
        ident.job = "IDENT";
        ident.result("VARIANTE", 6, "MSD80");
        ApiDoubleScript script;
        script.jobs = {pollAnswer, ident};
        ApiDouble::setScript(script);
        m_main = std::make_unique<MainWindow>(QStringList{"korvu"});
        m_main->resize(1200, 800);
        m_main->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get(), 30000));
        QVERIFY(m_main->services().runner());
        CJob poll("DME", "POLL");
        QVERIFY(JobQueue::instance()->addJob(poll));
        QVERIFY(polling());
    }

    void cleanup()
    {
        m_main.reset();
        QVERIFY(InpaRunnerThread::waitForRetiredThreads(20000));
        QVERIFY(!EdiabasSessionClaim::isClaimed());
        QVERIFY(!InpaRealSession::isOpen());
    }

    // No runner call between the INPA thread's first call and its apiEnd; the GUI never stalls;
    // after the close the runner polls and publishes again.
    void handOver()
    {
        InpaEngineWindow *w = openWindow();
        QVERIFY(w);
        QVERIFY(w->coordinator()->jobRunner() == m_main->services().runner());
        QPointer<QMdiSubWindow> sub = subOf(w);
        qint64 longest = 0;
        {
            TickWatch watch;
            start(w, path("loopjob.ipo"));
            QVERIFY2(showsTitle(w), qPrintable(w->output->toPlainText()));
            longest = watch.longestGap();
        }
        QVERIFY2(longest <= 110, qPrintable(QString::number(longest)));
        QCOMPARE(EdiabasSessionClaim::holder(), QStringLiteral("INPA Engine"));

        RingReader ring;
        {
            TickWatch watch;
            sub->close();
            QTRY_VERIFY(sub.isNull());
            QTRY_VERIFY_WITH_TIMEOUT(!EdiabasSessionClaim::isClaimed(), 20000);
            longest = watch.longestGap();
        }
        QVERIFY2(longest <= 110, qPrintable(QString::number(longest)));

        const QStringList trace = ApiDouble::threadTrace();
        const qsizetype job = indexOfContaining(trace, "apiJob MSD80 IDENT");
        QVERIFY(job >= 0);
        const QString inpa = tagOf(trace.at(job));
        QVERIFY(inpa != tagOf(trace.at(indexOfContaining(trace, "apiJob DME POLL"))));
        const qsizetype first = indexOfContaining(trace, inpa + " ");
        qsizetype last = first;
        for (qsizetype i = first; i < trace.size(); ++i)
            if (tagOf(trace[i]) == inpa)
                last = i;
        QCOMPARE(trace.at(first), inpa + " apiInit");
        QCOMPARE(trace.at(last), inpa + " apiEnd");
        for (qsizetype i = first; i <= last; ++i)
            QVERIFY2(tagOf(trace[i]) == inpa, qPrintable(trace.mid(first, last - first + 1).join('|')));
        QVERIFY(!m_main->services().runner()->isPaused());
        QStringList published;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         published += ring.names();
                         return published.contains(QStringLiteral("POLL"));
                     },
                     20000),
                 qPrintable(published.join('|')));
    }

    void pausedRunnerStaysPaused()
    {
        QVERIFY(m_main->services().runner()->pause());
        QTRY_VERIFY(m_main->services().runner()->isPaused());
        InpaEngineWindow *w = openWindow();
        QVERIFY(w);
        QPointer<QMdiSubWindow> sub = subOf(w);
        start(w, path("loopjob.ipo"));
        QVERIFY(showsTitle(w));
        sub->close();
        QTRY_VERIFY_WITH_TIMEOUT(!EdiabasSessionClaim::isClaimed(), 20000);
        QVERIFY(m_main->services().runner()->isPaused());
        const qsizetype end = ApiDouble::trace().lastIndexOf(QStringLiteral("apiEnd"));
        QVERIFY(end >= 0);
        QTest::qWait(200); // room for a wrongly resumed runner to show up
        QCOMPARE(indexOfContaining(ApiDouble::trace(), "apiJob DME POLL", end), -1);
    }

    // While one Real window holds the session, a second one is refused without a call to
    // EDIABAS and goes idle; a Simulator window runs beside them.
    void secondRealWindowRefused()
    {
        InpaEngineWindow *first = openWindow();
        QVERIFY(first);
        start(first, path("loopjob.ipo"));
        QVERIFY(showsTitle(first));
        const qsizetype calls = ApiDouble::trace().size();

        InpaEngineWindow *second = openWindow();
        QVERIFY(second);
        QSignalSpy finished(second->coordinator(), &InpaSessionCoordinator::scriptFinished);
        start(second, path("loop.ipo"));
        QVERIFY(finished.wait(20000));
        QVERIFY2(second->output->toPlainText().contains(QStringLiteral("[INPA EDIABAS busy: INPA Engine]\n")),
                 qPrintable(second->output->toPlainText()));
        QVERIFY(second->startButton->isEnabled());
        QVERIFY(!second->stopButton->isEnabled());

        InpaEngineWindow *simulator = openWindow();
        QVERIFY(simulator);
        start(simulator, path("loop.ipo"), path("sim.json"));
        QVERIFY(showsTitle(simulator));
        QCOMPARE(ApiDouble::trace().size(), calls);
        QVERIFY(first->coordinator()->isRunning());
        QCOMPARE(EdiabasSessionClaim::holder(), QStringLiteral("INPA Engine"));
    }
};

QTEST_MAIN(TestInpaMainWindow)
#include "tst_inpamainwindow.moc"
