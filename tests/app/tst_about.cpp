/*
 * Tests the about dialog, the update check and the crash dump uploader against a local HTTPS test
 * server whose reply each test sets before acting. initTestCase points the version checker at that
 * server, trusts its certificate and sends https, file and javascript URLs to a catcher object, so
 * links and downloads are recorded and nothing is launched. Data-driven rows supply reply bodies,
 * addresses and endpoints. Each test checks which signals fired with which arguments, what the
 * server received, and whether dump files were moved or left where they were. All tests share
 * m_server, so each counts requests relative to a size taken just before its own action.
 */
#include "app/aboutdialog.h"
#include "app/folderopener.h"
#include "app/minidumpuploader.h"
#include "app/startup.h"
#include "app/versionchecker.h"
#include "httpstestserver.h"
#include "platform/crashhandler.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Collects the URLs the desktop services were asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Appended in call order; tests clear it before the step they check and compare it afterwards.
    QList<QUrl> opened;
public slots:
    // The slot is registered by its name string in initTestCase, so renaming it breaks the URL
    // handler registration.
    void open(const QUrl &url) { opened << url; }
};

// Gives the day after the running build's date in the same yyyy.MM.dd form, so a reply carrying it
// is newer than the running version. Month and year ends roll over through addDays. If
// Startup::version does not parse in that format, the QDate is invalid and the result is an empty
// string.
QString nextDay()
{
    return QDate::fromString(QString::fromLatin1(Startup::version), QStringLiteral("yyyy.MM.dd"))
        .addDays(1)
        .toString(QStringLiteral("yyyy.MM.dd"));
}

// Returns the first visible QMessageBox child of parent, or null. Tests poll it with QTRY to wait
// for the box the dialog shows when its asynchronous reply arrives; hidden boxes from earlier
// steps are skipped.
QMessageBox *openBox(QWidget *parent)
{
    for (QMessageBox *box : parent->findChildren<QMessageBox *>())
        if (box->isVisible())
            return box;
    return nullptr;
}

} // namespace

class TstAbout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void versionCheck_data();
    void versionCheck();
    void stoppedServerIsANetworkError();
    void tricklingServerFails_data();
    void tricklingServerFails();
    void uploadLimitGrowsWithSize_data();
    void uploadLimitGrowsWithSize();
    void aboutBox();
    void download_data();
    void download();
    void upload();
    void uploadRefused_data();
    void uploadRefused();
    void rejectedDumpStays();
    void largeDumpArrivesWhole();
    void debugUtilsReportsReplies();

private:
    // Shared by every test: each one replaces its response, while its request log only grows,
    // hence the "before" counts.
    HttpsTestServer m_server;
    QTemporaryDir m_dir;
    UrlCatcher m_catcher;
};

// The address override and the extra CA certificate are static settings that stay in force for
// every later test. Tests that change them set them back.
void TstAbout::initTestCase()
{
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    VersionChecker::setAddressOverride(m_server.url(QStringLiteral("/Korvu-2.0/version.json")));
    VersionChecker::setExtraCaCertificates({m_server.certificate()});
    // Every link click or Download button press for these schemes lands in m_catcher instead of
    // starting a browser or file manager.
    for (const char *scheme : {"https", "file", "javascript"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_catcher, "open");
    FolderOpener::setProgram(QString()); // folders reach the catcher too
}

// Each row gives the body the server returns, which of the three signals must fire, the expected
// version or failure text, and the expected changelog.
void TstAbout::versionCheck_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("text"); // new version, running version or reason
    QTest::addColumn<QStringList>("changelog");
    const QByteArray newer = nextDay().toLatin1();
    // The version is padded with spaces, and the changelog holds padding, an empty string, a
    // number and a blank entry. The expected result is the trimmed version and just "a", so
    // trimming and the dropping of non-string and blank entries are both checked.
    QTest::newRow("newer") << QByteArray("{\"version\":\" " + newer +
                                         " \",\"changelog\":[\" a \",\"\",3,\"  \"]}")
                           << "update" << QString::fromLatin1(newer) << QStringList{"a"};
    QTest::newRow("newer, no changelog") << QByteArray("{\"version\":\"" + newer + "\"}") << "update"
                                         << QString::fromLatin1(newer) << QStringList{};
    QTest::newRow("same") << QByteArray("{\"version\":\"") + Startup::version + "\"}"
                          << "none" << QString::fromLatin1(Startup::version) << QStringList{};
    QTest::newRow("older") << QByteArray("{\"version\":\"2020.01.01\"}") << "none"
                           << QString::fromLatin1(Startup::version) << QStringList{};
    // "[]" parses as JSON but is not an object, so the failure text still carries the parser's "no
    // error occurred" message.
    QTest::newRow("array") << QByteArray("[]") << "failed"
                           << "Invalid JSON: no error occurred" << QStringList{};
    QTest::newRow("garbage") << QByteArray("<html>") << "failed"
                             << "Invalid JSON: " << QStringList{};
    QTest::newRow("no version") << QByteArray("{\"download_url\":\"https://x\"}") << "failed"
                                << "Server response missing 'version' field." << QStringList{};
    // A numeric version is reported the same way as a missing one.
    QTest::newRow("version not a string") << QByteArray("{\"version\":20260610}") << "failed"
                                          << "Server response missing 'version' field." << QStringList{};
    QTest::newRow("version not a date") << QByteArray("{\"version\":\"soon\"}") << "failed"
                                        << "not a date" << QStringList{};
    // The 1 MiB of leading spaces still forms valid JSON, so this row can only fail on the reply's
    // size.
    QTest::newRow("reply too large") << QByteArray(1024 * 1024, ' ') + "{\"version\":\"" + newer + "\"}"
                                     << "failed"
                                     << "larger than 64 KiB" << QStringList{};
}

// Exactly one of the three signals must fire within 30 s. Argument 0 is the version or the reason;
// for an update, argument 2 is the changelog. Failure texts are matched as substrings. Finally it
// checks that exactly one request went out, with the version path and a user agent built from
// Startup::version.
void TstAbout::versionCheck()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);
    QFETCH(QString, text);
    QFETCH(QStringList, changelog);
    m_server.setResponse(200, body);
    // Taken before check() so the request count is checked relative to earlier tests' requests.
    const qsizetype before = m_server.requests().size();
    VersionChecker checker;
    QSignalSpy update(&checker, &VersionChecker::updateAvailable);
    QSignalSpy none(&checker, &VersionChecker::noUpdate);
    QSignalSpy failed(&checker, &VersionChecker::checkFailed);
    checker.check();
    QTRY_COMPARE_WITH_TIMEOUT(update.size() + none.size() + failed.size(), 1, 30000);
    if (outcome == "update") {
        QCOMPARE(update.size(), 1);
        QCOMPARE(update[0][0].toString(), text);
        QCOMPARE(update[0][2].toStringList(), changelog);
    } else if (outcome == "none") {
        QCOMPARE(none.size(), 1);
        QCOMPARE(none[0][0].toString(), text);
    } else {
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0][0].toString().contains(text), qPrintable(failed[0][0].toString()));
    }
    QCOMPARE(m_server.requests().size(), before + 1);
    const HttpsTestServer::Request request = m_server.requests().last();
    QCOMPARE(request.path, QByteArray("/Korvu-2.0/version.json"));
    QCOMPARE(request.headers.value("user-agent"), QByteArray("Korvu/") + Startup::version);
}

// A server is started and then stopped, so its URL names a port that no longer listens and the
// connection itself fails.
void TstAbout::stoppedServerIsANetworkError()
{
    HttpsTestServer gone;
    QString error;
    QVERIFY2(gone.start(&error), qPrintable(error));
    const QUrl url = gone.url(QStringLiteral("/Korvu-2.0/version.json"));
    gone.stop();
    VersionChecker::setAddressOverride(url);
    VersionChecker checker;
    // The override is restored before check(), yet a network error is expected, so the test relies
    // on the checker taking its address when it is constructed.
    VersionChecker::setAddressOverride(m_server.url(QStringLiteral("/Korvu-2.0/version.json")));
    QSignalSpy failed(&checker, &VersionChecker::checkFailed);
    checker.check();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 30000);
    QVERIFY2(failed[0][0].toString().startsWith("Network error: "), qPrintable(failed[0][0].toString()));
}

void TstAbout::tricklingServerFails_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("update check") << false;
    QTest::newRow("crash upload") << true;
}

// A server that sends a byte now and then is never silent for long, but neither the check nor an
// upload waits for it beyond its whole limit; the failure is reported and the dump stays.
void TstAbout::tricklingServerFails()
{
    QFETCH(bool, upload);
    HttpsTestServer slow;
    QString error;
    QVERIFY2(slow.start(&error), qPrintable(error));
    // The body is padded with 4096 spaces, so that when trickled the reply lasts well beyond the
    // 1.5 s limits set below.
    slow.setResponse(200, "{\"version\":\"" + nextDay().toLatin1() + "\"," + QByteArray(4096, ' ') + "}");
    slow.setTrickle(20);
    QString reason;
    if (!upload) {
        VersionChecker::setAddressOverride(slow.url(QStringLiteral("/Korvu-2.0/version.json")));
        VersionChecker checker;
        VersionChecker::setAddressOverride(m_server.url(QStringLiteral("/Korvu-2.0/version.json")));
        // This check also trusts the slow server's certificate; the set is narrowed back to
        // m_server's once the wait ends, so later tests are unaffected.
        VersionChecker::setExtraCaCertificates({slow.certificate(), m_server.certificate()});
        checker.setTotalTimeout(1500);
        QSignalSpy failed(&checker, &VersionChecker::checkFailed);
        QSignalSpy found(&checker, &VersionChecker::updateAvailable);
        checker.check();
        // qWaitFor ends on either signal, so an unexpected update shows up as a failed comparison
        // instead of a bare timeout.
        QVERIFY(QTest::qWaitFor([&] { return failed.size() + found.size() > 0; }, 30000));
        VersionChecker::setExtraCaCertificates({m_server.certificate()});
        QCOMPARE(found.size(), 0);
        reason = failed.value(0).value(0).toString();
        QCOMPARE(reason, QStringLiteral("The update server did not complete its reply within 1.5 s."));
    } else {
        QTemporaryDir crashes;
        const QString dump = crashes.filePath("crash-slow.dmp");
        QFile f(dump);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 'd'));
        f.close();
        MinidumpUploader uploader;
        // The 1.5 s floor makes the whole-upload limit short enough for this test; the expected
        // reason quotes it.
        uploader.setUploadLimitFloor(1500);
        uploader.setCrashFolder(crashes.path());
        uploader.setExtraCaCertificates({slow.certificate()});
        uploader.setEndpoint(slow.url("/upload").toString());
        uploader.setDumps({dump});
        uploader.grantConsent({dump}, uploader.endpoint());
        QSignalSpy completed(&uploader, &MinidumpUploader::uploadCompleted);
        QSignalSpy done(&uploader, &MinidumpUploader::allDone);
        uploader.uploadNext();
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 30000);
        // allDone's arguments are the count sent and the count not sent: none sent, one not sent.
        QCOMPARE(done[0][0].toInt(), 0);
        QCOMPARE(done[0][1].toInt(), 1);
        QCOMPARE(completed[0][1].toBool(), false);
        reason = completed[0][2].toString();
        QCOMPARE(reason, QStringLiteral("not sent: the receiver did not complete the upload within 1.5 s"));
        QVERIFY(QFile::exists(dump));
    }
    // Exactly one request reached the slow server, so neither path retried.
    QCOMPARE(slow.requests().size(), 1);
}

// The expected limits match one second per 32 KiB with a 60 s minimum. For example, 50 MiB is
// 52428800 bytes, and 52428800 × 1000 / 32768 = 1600000 ms. The floor row, 60 × 32 KiB, gives
// exactly 60000. The 4 GiB row exceeds 32-bit range.
void TstAbout::uploadLimitGrowsWithSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("limitMs");
    QTest::newRow("empty") << qint64(0) << qint64(60000);
    QTest::newRow("1 MiB") << qint64(1 << 20) << qint64(60000);
    QTest::newRow("at the floor") << qint64(60 * 32 * 1024) << qint64(60000);
    QTest::newRow("50 MiB") << qint64(50 << 20) << qint64(1600000);
    QTest::newRow("4 GiB") << (qint64(4) << 30) << qint64(131072000);
}

void TstAbout::uploadLimitGrowsWithSize()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, limitMs);
    QCOMPARE(MinidumpUploader::uploadLimitMs(bytes), limitMs);
}

// Checks the dialog's fixed texts, the crash-folder link and the hidden donation frame, then runs
// a full update check through the button and its reply box.
void TstAbout::aboutBox()
{
    AboutDialog about;
    about.show();
    QCOMPARE(about.windowTitle(), QStringLiteral("About Korvu"));
    QCOMPARE(about.findChild<QLabel *>("lblAppName")->text(), QStringLiteral("Korvu 2.0"));
    QCOMPARE(about.findChild<QLabel *>("lblVersion")->text(), QStringLiteral("build 2026.06.09"));
    // The crash link names the folder as a local file, whatever characters its path has.
    const QString link = about.findChild<QLabel *>("lblCrashes")->text();
    // The href is taken as the text between the first pair of double quotes in the label's rich
    // text.
    const QString href = link.section('"', 1, 1);
    QCOMPARE(QUrl(href).toLocalFile(), CrashHandler::crashFolder());
    QVERIFY(QUrl(href).isLocalFile());
    // The path itself is shown too, for a desktop where no file manager opens.
    QVERIFY2(link.contains(QDir::toNativeSeparators(CrashHandler::crashFolder()).toHtmlEscaped()),
             qPrintable(link));
    // The link opens the folder, created first when no dump was written yet.
    QDir().rmdir(CrashHandler::crashFolder()); // only when empty: never a dump of a real crash
    m_catcher.opened.clear();
    // Emitting the label's signal runs the dialog's link handler without locating the link on
    // screen.
    emit about.findChild<QLabel *>("lblCrashes")->linkActivated(href);
    QVERIFY(QFileInfo(CrashHandler::crashFolder()).isDir());
    QCOMPARE(m_catcher.opened.size(), 1);
    QCOMPARE(m_catcher.opened.first().toLocalFile(), QDir(CrashHandler::crashFolder()).absolutePath());
    // No donation page: its frame stays hidden.
    QVERIFY(!about.findChild<QWidget *>("donateFrame")->isVisible());
    // With KORVU_SHOT set, a screenshot is saved under that prefix.
    if (qEnvironmentVariableIsSet("KORVU_SHOT"))
        about.grab().save(qEnvironmentVariable("KORVU_SHOT") + QStringLiteral("-about.png"));

    m_server.setResponse(200, "{\"version\":\"" + nextDay().toLatin1() + "\",\"changelog\":[\"a\",\"b\"]}");
    auto *button = about.findChild<QPushButton *>("btnCheckUpdate");
    QTest::mouseClick(button, Qt::LeftButton);
    // While the check runs, the button is disabled and relabelled. Both are undone by the time the
    // reply box appears.
    QVERIFY(!button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("Checking…"));
    QTRY_VERIFY_WITH_TIMEOUT(openBox(&about), 30000);
    QVERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("Check for Updates"));
    QMessageBox *box = openBox(&about);
    QCOMPARE(box->windowTitle(), QStringLiteral("Update Available"));
    QCOMPARE(box->text(),
             QStringLiteral("A new version of Korvu is available.\n\nInstalled: 2026.06.09\nLatest: %1"
                            "\n\nWhat's new:\n• a\n• b")
                 .arg(nextDay()));
    box->close();
}

// Only the https row opens. file, javascript and plain http are refused both by isOpenableDownload
// and by the Download button.
void TstAbout::download_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://example.org/korvu.zip" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("http") << "http://example.org/korvu.zip" << false;
}

void TstAbout::download()
{
    QFETCH(QString, address);
    QFETCH(bool, opened);
    QCOMPARE(AboutDialog::isOpenableDownload(QUrl(address)), opened);
    m_catcher.opened.clear();
    m_server.setResponse(200, "{\"version\":\"" + nextDay().toLatin1() + "\",\"download_url\":\"" +
                                  address.toLatin1() + "\"}");
    AboutDialog about;
    about.show();
    QTest::mouseClick(about.findChild<QPushButton *>("btnCheckUpdate"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(openBox(&about), 30000);
    QMessageBox *box = openBox(&about);
    QAbstractButton *downloadButton = nullptr;
    for (QAbstractButton *b : box->buttons())
        if (b->text() == QStringLiteral("Download"))
            downloadButton = b;
    QVERIFY(downloadButton);
    downloadButton->click();
    // Lets a queued URL open reach the catcher before it is inspected.
    QCoreApplication::processEvents();
    if (opened) {
        QCOMPARE(m_catcher.opened, QList<QUrl>{QUrl(address)});
    } else {
        QVERIFY(m_catcher.opened.isEmpty());
        // A refused address produces a further box giving the reason, which may appear after the
        // click returns, hence the polling.
        QTRY_VERIFY(openBox(&about) && openBox(&about)->text().contains("not an https address"));
    }
}

// Three dumps are queued with the middle one missing, and crash-3 already has a same-named copy in
// uploaded/. Two uploads must succeed, the missing one must fail without a request, and sent files
// must move into uploaded/.
void TstAbout::upload()
{
    QTemporaryDir crashes;
    const QStringList dumps{crashes.filePath("crash-1.dmp"), crashes.filePath("missing.dmp"),
                            crashes.filePath("crash-3.dmp")};
    for (const QString &path : {dumps[0], dumps[2]}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each body starts with "dump of" and its own path, followed by 1000 bytes of 0x01. So the
        // contents differ per file, and the replaced copy can be told apart from "old".
        f.write("dump of " + path.toUtf8() + QByteArray(1000, '\x01'));
    }
    // A dump of the same name already uploaded is replaced.
    QVERIFY(QDir(crashes.path()).mkpath("uploaded"));
    QFile old(crashes.filePath("uploaded/crash-3.dmp"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // Read before the upload because a successful upload moves the file away.
    const QByteArray first = [&] {
        QFile f(dumps[0]);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    // A 201 with an empty body; the completion text reports the status and the response size.
    m_server.setResponse(201, {});
    const qsizetype before = m_server.requests().size();
    MinidumpUploader uploader;
    uploader.setCrashFolder(crashes.path());
    uploader.setExtraCaCertificates({m_server.certificate()});
    const QString endpoint = m_server.url("/upload").toString();
    uploader.setEndpoint(endpoint);
    uploader.setUploadKey("k3y");
    uploader.setAppVersion("2026.06.09");
    uploader.setDumps(dumps);
    // The consent question must name both the dump and the endpoint's host.
    QVERIFY(MinidumpUploader::consentQuestion(dumps, endpoint).contains("crash-1.dmp"));
    QVERIFY(MinidumpUploader::consentQuestion(dumps, endpoint).contains("127.0.0.1"));
    uploader.grantConsent(dumps, endpoint);
    QSignalSpy started(&uploader, &MinidumpUploader::uploadStarted);
    QSignalSpy completed(&uploader, &MinidumpUploader::uploadCompleted);
    QSignalSpy done(&uploader, &MinidumpUploader::allDone);
    uploader.uploadNext();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 30000);
    // Two sent and one not sent. uploadStarted fires only for files that exist, while
    // uploadCompleted fires for all three, in queue order.
    QCOMPARE(done[0][0].toInt(), 2);
    QCOMPARE(done[0][1].toInt(), 1);
    QCOMPARE(started.size(), 2);
    QCOMPARE(started[0][0].toString(), dumps[0]);
    QCOMPARE(started[1][0].toString(), dumps[2]);
    QCOMPARE(completed.size(), 3);
    QCOMPARE(completed[0][2].toString(), QStringLiteral("HTTP 201, 0 bytes response"));
    QVERIFY(!completed[1][1].toBool());
    QVERIFY(completed[1][2].toString().startsWith("cannot open: "));
    QVERIFY(completed[2][1].toBool());

    // Only two requests: the missing dump sent nothing.
    QCOMPARE(m_server.requests().size(), before + 2);
    const HttpsTestServer::Request request = m_server.requests()[before];
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.headers.value("x-upload-key"), QByteArray("k3y"));
    QCOMPARE(request.headers.value("user-agent"), QByteArray("Korvu-CrashUploader/2026.06.09"));
    const QHash<QByteArray, QByteArray> parts = HttpsTestServer::formParts(request);
    QCOMPARE(parts.value("dump"), first);
    QCOMPARE(parts.value("app_version"), QByteArray("2026.06.09"));
    // The os_version part has a " / " separator, and no hostname part is sent.
    QVERIFY(parts.value("os_version").contains(" / "));
    QVERIFY(!parts.contains("hostname"));
    QVERIFY(request.body.contains("filename=\"crash-1.dmp\""));

    QVERIFY(!QFile::exists(dumps[0]));
    QVERIFY(QFile::exists(crashes.filePath("uploaded/crash-1.dmp")));
    QFile replaced(crashes.filePath("uploaded/crash-3.dmp"));
    QVERIFY(replaced.open(QIODevice::ReadOnly));
    QVERIFY(replaced.readAll().startsWith("dump of"));
}

// %1 is filled in with m_server's port. The first two rows fail on the scheme; the third has no
// consent.
void TstAbout::uploadRefused_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("consent");
    QTest::newRow("http") << "http://127.0.0.1:%1/upload" << true;
    QTest::newRow("no scheme") << "127.0.0.1:%1/upload" << true;
    QTest::newRow("no consent") << "https://127.0.0.1:%1/upload" << false;
}

// Nothing is read or sent: the server sees no request and the dumps stay.
void TstAbout::uploadRefused()
{
    QFETCH(QString, endpoint);
    QFETCH(bool, consent);
    endpoint = endpoint.arg(m_server.url("/").port());
    QTemporaryDir crashes;
    const QString dump = crashes.filePath("crash-1.dmp");
    QFile f(dump);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("secret");
    f.close();
    const qsizetype before = m_server.requests().size();
    MinidumpUploader uploader;
    uploader.setCrashFolder(crashes.path());
    uploader.setExtraCaCertificates({m_server.certificate()});
    uploader.setEndpoint(endpoint);
    uploader.setDumps({dump});
    if (consent)
        uploader.grantConsent({dump}, endpoint);
    QSignalSpy started(&uploader, &MinidumpUploader::uploadStarted);
    QSignalSpy completed(&uploader, &MinidumpUploader::uploadCompleted);
    QSignalSpy done(&uploader, &MinidumpUploader::allDone);
    uploader.uploadNext();
    // allDone has already fired when uploadNext returns, without the event loop running.
    QCOMPARE(done.size(), 1);
    QCOMPARE(done[0][1].toInt(), 1);
    QCOMPARE(started.size(), 0);
    QVERIFY(completed[0][2].toString().startsWith("not sent: "));
    // Gives any request that was wrongly sent time to show up in the server's log.
    QTest::qWait(200);
    QCOMPARE(m_server.requests().size(), before);
    QVERIFY(QFile::exists(dump));
}

// A 413 reply counts as a failure: the reason starts with the status, and the dump stays where it
// was.
void TstAbout::rejectedDumpStays()
{
    QTemporaryDir crashes;
    const QString dump = crashes.filePath("crash-1.dmp");
    QFile f(dump);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    m_server.setResponse(413, "too large");
    MinidumpUploader uploader;
    uploader.setCrashFolder(crashes.path());
    uploader.setExtraCaCertificates({m_server.certificate()});
    uploader.setEndpoint(m_server.url("/upload").toString());
    uploader.setDumps({dump});
    uploader.grantConsent({dump}, uploader.endpoint());
    QSignalSpy completed(&uploader, &MinidumpUploader::uploadCompleted);
    QSignalSpy done(&uploader, &MinidumpUploader::allDone);
    uploader.uploadNext();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 30000);
    QVERIFY2(completed[0][2].toString().startsWith("HTTP 413: "), qPrintable(completed[0][2].toString()));
    QVERIFY(QFile::exists(dump));
}

// Writes 50 MiB in 1 MiB blocks. Each block is filled with a letter cycling A to Z, and its first
// byte is the block index, so a dropped, repeated or reordered block changes the SHA-256.
void TstAbout::largeDumpArrivesWhole()
{
    QTemporaryDir crashes;
    const QString dump = crashes.filePath("crash-big.dmp");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    {
        QFile f(dump);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < 50; ++i) {
            block.fill(char('A' + i % 26));
            block[0] = char(i);
            f.write(block);
            hash.addData(block);
        }
    }
    m_server.setResponse(200, "ok");
    MinidumpUploader uploader;
    uploader.setCrashFolder(crashes.path());
    uploader.setExtraCaCertificates({m_server.certificate()});
    uploader.setEndpoint(m_server.url("/upload").toString());
    uploader.setDumps({dump});
    uploader.grantConsent({dump}, uploader.endpoint());
    QSignalSpy done(&uploader, &MinidumpUploader::allDone);
    uploader.uploadNext();
    // 60 s allowed, because the 50 MiB body is much larger than any other test's.
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 60000);
    QCOMPARE(done[0][0].toInt(), 1);
    const QByteArray received = HttpsTestServer::formParts(m_server.requests().last()).value("dump");
    QCOMPARE(received.size(), 50 * 1024 * 1024);
    QCOMPARE(QCryptographicHash::hash(received, QCryptographicHash::Sha256), hash.result());
}

// On a finished reply, DebugUtils must emit upReady with the last component of its file path and
// the reply body, and clear its busy flag. On a failing request it must emit networkError and
// clear busy too.
void TstAbout::debugUtilsReportsReplies()
{
    DebugUtils utils;
    utils.setFilePath("/some/folder/trace.log");
    QSignalSpy ready(&utils, &DebugUtils::upReady);
    QSignalSpy errors(&utils, &DebugUtils::networkError);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates({m_server.certificate()});

    m_server.setResponse(200, "stored");
    QNetworkRequest request(m_server.url("/trace"));
    request.setSslConfiguration(ssl);
    utils.setBusy(true);
    QNetworkReply *reply = utils.networkManager()->get(request);
    connect(reply, &QNetworkReply::finished, &utils, &DebugUtils::replyFinished);
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 30000);
    QCOMPARE(ready[0][0].toString(), QStringLiteral("trace.log"));
    QCOMPARE(ready[0][1].toString(), QStringLiteral("stored"));
    QVERIFY(!utils.isBusy());
    reply->deleteLater();

    // Port 1 on the loopback address has no test server, so the request fails.
    QNetworkRequest bad(QUrl("https://127.0.0.1:1/trace"));
    utils.setBusy(true);
    QNetworkReply *failing = utils.networkManager()->get(bad);
    connect(failing, &QNetworkReply::errorOccurred, &utils, &DebugUtils::onError);
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 30000);
    QVERIFY(!utils.isBusy());
}

QTEST_MAIN(TstAbout)
#include "tst_about.moc"
