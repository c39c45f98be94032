// Who may connect (loopback, token, Origin) and which jobs count as changing an ECU.
#include "base/appsettings.h"
#include "remote/destructivejoblist.h"
#include "remote/remoteaccesspolicy.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace RemoteAccessPolicy;

// Data-driven QTest cases for the free functions of RemoteAccessPolicy and for DestructiveJobList;
// each *_data slot fills a table whose rows the slot of the same name runs one by one.
class TestRemoteAccessPolicy : public QObject
{
    Q_OBJECT

private slots:
    // Loopback covers the whole 127.x.x.x range, plain, bracketed and IPv4-mapped ::1 forms and
    // "localhost" in any case, while wildcard addresses, LAN addresses, a longer name and the
    // empty string are rejected.
    void loopback_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("127.8.9.10") << "127.8.9.10" << true;
        QTest::newRow("::1") << "::1" << true;
        QTest::newRow("[::1]") << "[::1]" << true;
        QTest::newRow("mapped") << "::ffff:127.0.0.1" << true;
        QTest::newRow("LocalHost") << "LocalHost" << true;
        QTest::newRow("any") << "0.0.0.0" << false;
        QTest::newRow("any6") << "::" << false;
        QTest::newRow("lan") << "192.168.1.20" << false;
        // The name begins with "localhost" but is another host, so a prefix comparison would
        // wrongly accept it.
        QTest::newRow("name") << "localhost.evil.test" << false;
        QTest::newRow("empty") << "" << false;
    }

    void loopback()
    {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(isLoopbackHost(host), loopback);
    }

    // The query value is percent-decoded (%2B becomes +), and a Bearer header is accepted with the
    // scheme in any case and spaces around the value trimmed; an empty QByteArray means no token
    // was found.
    void tokens_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("query") << "ws://h/?token=abc%2Bd" << QByteArray() << QByteArray("abc+d");
        QTest::newRow("bearer") << "ws://h/" << QByteArray("Bearer  xyz ") << QByteArray("xyz");
        QTest::newRow("bearer lower") << "ws://h/" << QByteArray("bearer xyz") << QByteArray("xyz");
        // When both a header and a query token are present, the header's value is returned.
        QTest::newRow("header wins") << "ws://h/?token=q" << QByteArray("Bearer h") << QByteArray("h");
        // A Basic authorization header carries no token, so the result is empty.
        QTest::newRow("basic ignored") << "ws://h/" << QByteArray("Basic eHl6") << QByteArray();
        QTest::newRow("none") << "ws://h/?x=1" << QByteArray() << QByteArray();
    }

    void tokens()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, token);
        QCOMPARE(tokenFromRequest(QUrl(url), header), token);
    }

    // tokensEqual must be case-sensitive, reject a prefix or an extension of the token, and refuse
    // two empty values, so an unset token never matches an absent one.
    void tokenComparison()
    {
        QVERIFY(tokensEqual("secret", "secret"));
        QVERIFY(!tokensEqual("Secret", "secret"));
        QVERIFY(!tokensEqual("secre", "secret"));
        QVERIFY(!tokensEqual("secrets", "secret"));
        QVERIFY(!tokensEqual(QByteArray(), QByteArray()));
        QVERIFY(!tokensEqual("x", QByteArray()));
        // newToken is checked as exactly 64 lowercase hex characters, and two calls must give
        // different tokens.
        const QString token = newToken();
        QCOMPARE(token.size(), 64);
        QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(token).hasMatch());
        QVERIFY(token != newToken());
    }

    // An empty Origin is allowed; without a list only http and https origins on loopback hosts
    // pass, and the file, null and ws schemes and foreign hosts fail.
    void origins_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<bool>("ok");
        QTest::newRow("absent") << "" << QStringList() << true;
        QTest::newRow("loopback http") << "http://127.0.0.1:5173" << QStringList() << true;
        QTest::newRow("localhost https") << "https://localhost" << QStringList() << true;
        QTest::newRow("ipv6 loopback") << "http://[::1]:8000" << QStringList() << true;
        QTest::newRow("file scheme") << "file://" << QStringList() << false;
        QTest::newRow("null") << "null" << QStringList() << false;
        QTest::newRow("ws scheme") << "ws://127.0.0.1" << QStringList() << false;
        QTest::newRow("foreign") << "http://evil.test" << QStringList() << false;
        QTest::newRow("suffix trick") << "http://localhost.evil.test" << QStringList() << false;
        // The text before @ is userinfo, so the real host is evil.test; the check must parse the
        // URL rather than look at its start.
        QTest::newRow("userinfo trick") << "http://127.0.0.1@evil.test" << QStringList() << false;
        // Listed origins compare without regard to case and to a trailing slash, but the port must
        // agree, so port 444 fails against an entry with the default port.
        QTest::newRow("listed") << "https://App.Example.org" << QStringList{"https://app.example.org/"}
                                << true;
        QTest::newRow("listed other port")
            << "https://app.example.org:444" << QStringList{"https://app.example.org"} << false;
    }

    void origins()
    {
        QFETCH(QString, origin);
        QFETCH(QStringList, allowed);
        QFETCH(bool, ok);
        QCOMPARE(originAllowed(origin, allowed), ok);
    }

    // splitOrigins splits a string on commas and whitespace and drops the blanks, takes a string
    // list as it is, and gives an empty list for an invalid QVariant.
    void originSetting()
    {
        QCOMPARE(splitOrigins(QVariant(QStringLiteral(" https://a, https://b  https://c"))),
                 (QStringList{"https://a", "https://b", "https://c"}));
        QCOMPARE(splitOrigins(QVariant(QStringList{"https://a", "https://b"})),
                 (QStringList{"https://a", "https://b"}));
        QVERIFY(splitOrigins(QVariant()).isEmpty());
    }

    // Matching ignores case and is anchored at the start: lowercase fs_loeschen_alle is refused,
    // while XFS_LOESCHEN, which only contains a refused name, is allowed.
    void destructive_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<bool>("refused");
        QTest::newRow("FS_LOESCHEN") << "FS_LOESCHEN" << true;
        QTest::newRow("fs_loeschen_alle") << "fs_loeschen_alle" << true;
        QTest::newRow("IS_LOESCHEN") << "IS_LOESCHEN" << true;
        QTest::newRow("coding") << "CODIERUNG_SCHREIBEN" << true;
        QTest::newRow("coding read") << "CODIERDATEN_LESEN" << true;
        QTest::newRow("flash") << "FLASH_PROGRAMMIEREN" << true;
        QTest::newRow("reset") << "STEUERGERAETE_RESET" << true;
        QTest::newRow("FS_LESEN") << "FS_LESEN" << false;
        QTest::newRow("IDENT") << "IDENT" << false;
        QTest::newRow("STATUS_LESEN") << "STATUS_LESEN" << false;
        QTest::newRow("LOESCHEN inside") << "XFS_LOESCHEN" << false;
    }

    void destructive()
    {
        QFETCH(QString, job);
        QFETCH(bool, refused);
        QCOMPARE(DestructiveJobList().matches(job), refused);
    }

    // In the file, comment lines and blank lines are skipped, surrounding spaces and a trailing \r
    // are trimmed, and each line is a wildcard where * matches any run and ? exactly one
    // character.
    void destructiveFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("config/destructive_jobs.txt");
        QVERIFY(TestUtil::writeFile(path, "# own jobs\n\n  STEUERN_*  \nADAPTION_?\r\nregex.(not)+\n"));
        const DestructiveJobList list = DestructiveJobList::fromFile(path);
        QVERIFY(list.matches("steuern_ventil"));
        QVERIFY(list.matches("ADAPTION_1"));
        // ? stands for one character, so ADAPTION_12 with two characters after the underscore
        // fails.
        QVERIFY(!list.matches("ADAPTION_12"));
        // The regex metacharacters in this line match literally: the dot does not match the x in
        // regexx.
        QVERIFY(list.matches("regex.(not)+"));
        QVERIFY(!list.matches("regexx(not)"));
        QVERIFY(list.matches("FS_LOESCHEN")); // built-ins stay
        QVERIFY(!list.matches("# own jobs"));
        // matchingPattern returns the pattern as written in the file after trimming, not the job
        // name it matched.
        QCOMPARE(list.matchingPattern("STEUERN_X"), QStringLiteral("STEUERN_*"));

        // Read beside the settings file; a missing file leaves the built-ins.
        AppSettings::instance().setFileName(dir.filePath("korvu.ini"));
        // The file written above lies under the settings file's directory, which is where
        // fromConfig finds it.
        QVERIFY(DestructiveJobList::fromConfig().matches("STEUERN_X"));
        QVERIFY(DestructiveJobList::fromFile(dir.filePath("none.txt")).matches("FS_LOESCHEN"));
        // A missing file yields exactly the built-in patterns, with nothing added.
        QCOMPARE(DestructiveJobList::fromFile(dir.filePath("none.txt")).patterns(),
                 DestructiveJobList::builtInPatterns());
    }
};

QTEST_GUILESS_MAIN(TestRemoteAccessPolicy)
#include "tst_remoteaccesspolicy.moc"
