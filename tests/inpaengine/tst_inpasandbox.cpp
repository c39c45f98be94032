// The path sandbox and the default host imports: alias rows, relative and absolute Windows paths,
// escapes by "..", drive roots, network names and links. Every case works in a temporary folder;
// marker files beside the sandbox prove that nothing outside it was read, created or changed.
#include "inpaengine/calle.h"
#include "inpaengine/hostimports.h"
#include "inpaengine/inifile.h"
#include "inpaengine/inpacallrecorder.h"
#include "inpaengine/sandboxpaths.h"
#include "logcapture.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace Inpa;

namespace {

// Parent folders are made first. A failed open records the failure and leaves only this helper.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A missing or unreadable file gives an empty array, the same as an empty file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestInpaSandbox : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Canonical, so it holds no links or dot parts. Both the expected paths and the outside walk
    // are built from it.
    QString m_top;  // the temporary folder, canonical
    QString m_root; // the sandbox inside it

    // In table rows, ROOT becomes the sandbox and TMP becomes the temporary folder.
    QString expand(QString s) const
    {
        return s.replace(QLatin1String("ROOT"), m_root).replace(QLatin1String("TMP"), m_top);
    }

    // Everything beside the sandbox: names, kinds, sizes, times and contents.
    QMap<QString, QByteArray> outsideState() const
    {
        QMap<QString, QByteArray> state;
        QDirIterator it(m_top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Entries inside the sandbox are skipped, so only marks outside it are compared.
            if (SandboxPaths::isWithin(path, m_root))
                continue;
            const QFileInfo info(path);
            // Each entry records the link flag, size, modification time and, for regular files
            // that are not links, the contents. So a read through a link counts only if it changes
            // one of these.
            QByteArray entry = QByteArray::number(info.isSymLink()) + '/' + QByteArray::number(info.size()) +
                               '/' + QByteArray::number(info.lastModified().toMSecsSinceEpoch());
            if (info.isFile() && !info.isSymLink())
                entry += '/' + readFile(path);
            state.insert(path, entry);
        }
        return state;
    }

    // \EC-APPS, mapped to TMP/cfg, is the only writable alias. \EDIABAS\ECU maps to TMP/ecu, and
    // every other absolute request is sent below the sandbox.
    void configure(INpaHostImports &host) const
    {
        SandboxPolicy policy;
        policy.writableAliases = {QStringLiteral("\\EC-APPS")};
        host.setSandboxPolicy(policy);
        host.addPathAlias(QStringLiteral("\\EDIABAS\\ECU"), m_top + QStringLiteral("/ecu"));
        host.addPathAlias(QStringLiteral("\\EC-APPS"), m_top + QStringLiteral("/cfg"));
        host.setRootRedirect(m_root);
    }

private slots:
    // The layout has three parts. Outside the sandbox: a marker INI, the ecu folder with X.PRG and
    // cfg.ini, and an empty cfg. Inside it: bin/Cfg/Setup.ini. From bin there are three links, to
    // the outside folder, to the marker and to a missing file, plus a FIFO on Unix.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_top = QFileInfo(m_tmp.path()).canonicalFilePath();
        m_root = m_top + QStringLiteral("/root");
        writeFile(m_top + "/outside/marker.ini", "[S]\r\nK=outside\r\n");
        writeFile(m_top + "/ecu/X.PRG", "prg");
        writeFile(m_top + "/ecu/cfg.ini", "[S]\nK=ecu\n");
        QVERIFY(QDir().mkpath(m_top + "/cfg"));
        writeFile(m_root + "/bin/Cfg/Setup.ini", "[S]\nK=inside\n");
        QVERIFY(QFile::link(m_top + "/outside", m_root + "/bin/out-link"));
        QVERIFY(QFile::link(m_top + "/outside/marker.ini", m_root + "/bin/ini-link.ini"));
        QVERIFY(QFile::link(m_top + "/outside/new.ini", m_root + "/bin/dangling.ini"));
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(m_root + "/bin/pipe").constData(), 0600), 0);
#endif
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("writable");
        // Aliases: \EDIABAS\ECU -> TMP/ecu, \EC-APPS -> TMP/cfg (writable), \EC-APPS\INPA -> TMP/ecu,
        // TR/ -> TMP/ecu, ECU -> TMP/ecu, DATA2 -> sub (relative). Current directory ROOT/bin.
        QTest::newRow("alias, other case") << "\\ediabas\\ecu"
                                           << "TMP/ecu"
                                           << "alias" << false;
        QTest::newRow("alias with file") << "\\EDIABAS\\ECU\\X.PRG"
                                         << "TMP/ecu/X.PRG"
                                         << "alias" << false;
        // ECUX shares the text prefix ECU but not at a slash, so no alias matches.
        QTest::newRow("prefix only at a slash") << "\\EDIABAS\\ECUX\\A"
                                                << "ROOT/EDIABAS/ECUX/A"
                                                << "sandbox" << true;
        // The alias has no drive, so the C: form does not match and is sent into the sandbox.
        QTest::newRow("drive is part of the prefix") << "C:\\EDIABAS\\ECU\\X.PRG"
                                                     << "ROOT/EDIABAS/ECU/X.PRG"
                                                     << "sandbox" << true;
        // /EC-APPS is registered before /EC-APPS/INPA, and the earlier, shorter prefix is the one
        // that matches.
        QTest::newRow("first registered wins") << "\\EC-APPS\\INPA\\X"
                                               << "TMP/cfg/INPA/X"
                                               << "alias" << true;
        // The prefix TR/ already ends in a slash. "TR//x" matches it, leaving x; "TR/x" does not
        // match and stays relative.
        QTest::newRow("trailing-slash prefix with second slash") << "TR//x"
                                                                 << "TMP/ecu/x"
                                                                 << "alias" << false;
        QTest::newRow("trailing-slash prefix without") << "TR/x"
                                                       << "ROOT/bin/TR/x"
                                                       << "direct" << true;
        QTest::newRow("relative request, absolute target") << "ECU\\X.PRG"
                                                           << "TMP/ecu/X.PRG"
                                                           << "alias" << false;
        QTest::newRow("relative target") << "DATA2\\f.txt"
                                         << "ROOT/bin/sub/f.txt"
                                         << "alias" << true;
        QTest::newRow("relative, no alias") << "DATA\\A.DAT"
                                            << "ROOT/bin/DATA/A.DAT"
                                            << "direct" << true;
        QTest::newRow("missing absolute into the sandbox") << "C:\\EC-APPS\\INPA\\CFGDAT\\X.INI"
                                                           << "ROOT/EC-APPS/INPA/CFGDAT/X.INI"
                                                           << "sandbox" << true;
        // An absolute path outside the sandbox is moved below ROOT, even when the file exists
        // there.
        QTest::newRow("existing absolute outside") << "/etc/hostname"
                                                   << "ROOT/etc/hostname"
                                                   << "sandbox" << true;
        QTest::newRow("existing absolute beside the sandbox") << "TMP/outside/marker.ini"
                                                              << "ROOT" + m_top + "/outside/marker.ini"
                                                              << "sandbox" << true;
        QTest::newRow("absolute inside the sandbox") << "ROOT/bin/abs.txt"
                                                     << "ROOT/bin/abs.txt"
                                                     << "direct" << true;
        // An absolute path into an alias target resolves direct and keeps that alias as read-only.
        QTest::newRow("absolute inside an alias target") << "TMP/ecu/X.PRG"
                                                         << "TMP/ecu/X.PRG"
                                                         << "direct" << false;
        QTest::newRow("up, still inside") << "..\\Cfg"
                                          << "ROOT/Cfg"
                                          << "direct" << true;
        QTest::newRow("empty is the current directory") << ""
                                                        << "ROOT/bin"
                                                        << "direct" << true;
        QTest::newRow("letter case of existing names") << "CFG\\SETUP.INI"
                                                       << "ROOT/bin/Cfg/Setup.ini"
                                                       << "direct" << true;
        // Three .. steps from ROOT/bin leave the sandbox, so the request is denied with an empty
        // path. Under a drive root, as in the next row, .. stops at the root, which gives ROOT/x.
        QTest::newRow("up out of the sandbox") << "..\\..\\..\\x"
                                               << ""
                                               << "denied" << false;
        QTest::newRow("up above the drive root") << "C:\\..\\..\\x"
                                                 << "ROOT/x"
                                                 << "sandbox" << true;
        QTest::newRow("network name") << "\\\\host\\share\\x"
                                      << "ROOT/host/share/x"
                                      << "sandbox" << true;
        // A relative request climbing out of an alias target is denied. The absolute form below is
        // instead moved below ROOT.
        QTest::newRow("up out of an alias") << "ECU\\..\\..\\outside\\marker.ini"
                                            << ""
                                            << "denied" << false;
        QTest::newRow("absolute up through an alias") << "\\EDIABAS\\ECU\\..\\..\\outside\\marker.ini"
                                                      << "ROOT/outside/marker.ini"
                                                      << "sandbox" << true;
        // The request is denied when a link leads outside or to nothing, and when the target is
        // not a regular file.
        QTest::newRow("folder link leading out") << "out-link\\marker.ini"
                                                 << ""
                                                 << "denied" << false;
        QTest::newRow("file link leading out") << "ini-link.ini"
                                               << ""
                                               << "denied" << false;
        QTest::newRow("link leading nowhere") << "dangling.ini"
                                              << ""
                                              << "denied" << false;
        QTest::newRow("not a regular file") << "pipe"
                                            << ""
                                            << "denied" << false;
    }

    // Alias and writable prefix mirror the table comment. Comparing the outside state before and
    // after proves resolve changed nothing outside.
    void resolve()
    {
        QFETCH(QString, request);
        SandboxPaths paths;
        paths.setWritablePrefixes({QStringLiteral("\\EC-APPS")});
        paths.addAlias("/EDIABAS/ECU", m_top + "/ecu");
        paths.addAlias("/EC-APPS", m_top + "/cfg");
        paths.addAlias("/EC-APPS/INPA", m_top + "/ecu");
        paths.addAlias("TR/", m_top + "/ecu");
        paths.addAlias("ECU", m_top + "/ecu");
        paths.addAlias("DATA2", "sub");
        paths.setRoot(m_root);
        const auto before = outsideState();
        const ResolvedPath r = paths.resolve(expand(request), m_root + "/bin");
        QFETCH(QString, path);
        QCOMPARE(r.path, expand(path));
        QTEST(r.outcome, "outcome");
        QTEST(r.writable, "writable");
        QCOMPARE(outsideState(), before);
    }

    // Without setRoot, only aliases reach anything. Absolute and plain relative requests are
    // denied. A relative name resolves only against a current directory inside an alias target.
    void withoutSandboxOnlyAliasesReach()
    {
        SandboxPaths paths;
        paths.addAlias("/EDIABAS/ECU", m_top + "/ecu");
        QCOMPARE(paths.resolve("\\EDIABAS\\ECU\\X.PRG", QDir::currentPath()).outcome,
                 QStringLiteral("alias"));
        QVERIFY(paths.resolve("C:\\WINDOWS\\WIN.INI", QDir::currentPath()).denied());
        QVERIFY(paths.resolve("/etc/hostname", QDir::currentPath()).denied());
        QVERIFY(paths.resolve("local.txt", QDir::currentPath()).denied());
        QCOMPARE(paths.resolve("X.PRG", m_top + "/ecu").path, m_top + "/ecu/X.PRG");
    }

    void hostileOperationsTouchNothingOutside()
    {
        auto host = createDefaultHostImports();
        configure(*host);
        InpaCallRecorder recorder(m_top + "/unused.log", 60);
        host->setCallRecorder(&recorder);
        // The outside state is taken before any call, so every call below, including the one
        // permitted write, must leave it as it was.
        const auto before = outsideState();
        const QByteArray startDir = host->getCurrentDirectory();

        QVERIFY(!host->setCurrentDirectory("..\\..\\.."));
        QVERIFY(!host->setCurrentDirectory("out-link"));
        QCOMPARE(host->getCurrentDirectory(), startDir);
        QVERIFY(!host->createDirectory("..\\..\\escape"));
        QVERIFY(!host->createDirectory("out-link\\made"));
        QVERIFY(!host->createDirectory("\\EDIABAS\\ECU\\NEW")); // read-only alias
        QVERIFY(!host->writePrivateProfileString("S", "K", "v", "..\\..\\outside\\marker.ini"));
        QVERIFY(!host->writePrivateProfileString("S", "K", "v", "out-link\\marker.ini"));
        QVERIFY(!host->writePrivateProfileString("S", "K", "v", "ini-link.ini"));
        QVERIFY(!host->writePrivateProfileString("S", "K", "v", "dangling.ini"));
        QVERIFY(!host->writePrivateProfileString("S", "K", "v", "\\EDIABAS\\ECU\\cfg.ini"));
        QVERIFY(!host->writePrivateProfileString("S", "K", "v", "pipe"));
        QCOMPARE(host->getPrivateProfileString("S", "K", "def", "ini-link.ini"), QByteArray("def"));
        QCOMPARE(host->getPrivateProfileString("S", "K", "def", "out-link\\marker.ini"), QByteArray("def"));
        QCOMPARE(host->getPrivateProfileString("S", "K", "def", "..\\..\\outside\\marker.ini"),
                 QByteArray("def"));
        QCOMPARE(host->getPrivateProfileString("S", "K", "def", (m_top + "/outside/marker.ini").toUtf8()),
                 QByteArray("def"));
        QVERIFY(!host->fileExists("/etc/hostname"));
        QVERIFY(!host->fileExists("\\\\host\\share\\x"));
        QVERIFY(!host->shellExecute("open", "/bin/sh", "-c true"));
        // An existing outside file named by its absolute path is written inside the sandbox.
        QVERIFY(host->writePrivateProfileString("S", "K", "new", (m_top + "/outside/marker.ini").toUtf8()));
        QCOMPARE(readFile(m_root + m_top + "/outside/marker.ini"), QByteArray("[S]\r\nK=new\r\n"));

        QCOMPARE(outsideState(), before);
        QVERIFY(!QFileInfo::exists(m_top + "/escape"));
        const QString log = recorder.snapshotText();
        // Each recorder line shows the request, its outcome tags and a repeat count.
        QVERIFY2(log.contains("  ..\\..\\..  ->    [denied,cd-fail]   x1"), qPrintable(log));
        QVERIFY2(log.contains("  ini-link.ini  ->    [denied,ini-write]   x1"), qPrintable(log));
        QVERIFY2(log.contains("  /bin/sh  ->    [denied,shell]   x1"), qPrintable(log));
    }

    void directoriesAndIni()
    {
        auto host = createDefaultHostImports();
        configure(*host);
        InpaCallRecorder recorder(m_top + "/unused.log", 60);
        host->setCallRecorder(&recorder);
        // After configure, the current directory starts at ROOT/bin.
        QCOMPARE(host->getCurrentDirectory(), (m_root + "/bin").toUtf8());

        // A missing folder that maps into the sandbox is created by cd.
        QVERIFY(host->setCurrentDirectory("C:\\NEWDIR\\SUB"));
        QVERIFY(QFileInfo(m_root + "/NEWDIR/SUB").isDir());
        QCOMPARE(host->getCurrentDirectory(), (m_root + "/NEWDIR/SUB").toUtf8());
        // A missing folder that resolves "direct" is not.
        QVERIFY(!host->setCurrentDirectory("NOPE"));
        QCOMPARE(host->getCurrentDirectory(), (m_root + "/NEWDIR/SUB").toUtf8());
        QVERIFY(host->setCurrentDirectory("\\EDIABAS\\ECU")); // reading a read-only folder is fine
        // x.prg finds X.PRG in the alias folder even though the letter case differs.
        QVERIFY(host->fileExists("x.prg"));

        QVERIFY(host->createDirectory("\\EC-APPS\\NEW\\DEEP"));
        QVERIFY(QFileInfo(m_top + "/cfg/NEW/DEEP").isDir());
        QVERIFY(host->writePrivateProfileString("Sec", "Key", "1,2", "\\EC-APPS\\NEW\\A.INI"));
        // Sections, keys and the alias path all match without regard to letter case.
        QCOMPARE(host->getPrivateProfileString("SEC", "KEY", "", "\\ec-apps\\new\\a.ini"), QByteArray("1,2"));
        QCOMPARE(host->getPrivateProfileString("S", "K", "", "\\EDIABAS\\ECU\\CFG.INI"), QByteArray("ecu"));
        QCOMPARE(host->getPrivateProfileInt("Sec", "Key", 9, "\\EC-APPS\\NEW\\A.INI"),
                 9); // "1,2" is no integer
        // A temporary an earlier write left when it was killed goes with the next write; a young
        // one (a writer at work) and a file the user named so stay.
        const QString stale = m_top + "/cfg/NEW/A.INI.qWxYzA", young = m_top + "/cfg/NEW/A.INI.bQrStU",
                      kept = m_top + "/cfg/NEW/A.INI.backup";
        for (const QString &f : {stale, young, kept}) {
            QFile file(f);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QFile old(stale);
        QVERIFY(old.open(QIODevice::ReadWrite));
        QVERIFY(old.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                QFileDevice::FileModificationTime));
        old.close();
        // This write must remove the stale temporary, keep the other two, and store -12 so that it
        // reads back as an integer.
        QVERIFY(host->writePrivateProfileString("Sec", "Num", "-12", "\\EC-APPS\\NEW\\A.INI"));
        QCOMPARE(host->getPrivateProfileInt("sec", "num", 9, "\\EC-APPS\\NEW\\A.INI"), -12);
        QVERIFY(!QFile::exists(stale));
        QVERIFY(QFile::exists(young) && QFile::exists(kept));
        QCOMPARE(host->getPrivateProfileInt("Sec", "Num", 9, "\\EC-APPS\\MISSING.INI"), 9);
        QVERIFY(recorder.snapshotText().contains("\\EC-APPS\\MISSING.INI  ->  " + m_top +
                                                 "/cfg/MISSING.INI  [alias,ini-missing]"));

        // Once the redirect is cleared, the current directory stays at the alias target set
        // earlier, and an absolute folder can no longer be created.
        host->setRootRedirect(QString());
        QCOMPARE(host->getCurrentDirectory(), (m_top + "/ecu").toUtf8());
        QVERIFY(!host->createDirectory("C:\\ANYWHERE"));
    }

    // A run's writes are booked against its quota: folders and files it creates count as
    // entries, INI writes as bytes; beyond either the write is refused and nothing is created.
    void writeQuota()
    {
        auto host = createDefaultHostImports();
        configure(*host);
        SandboxPolicy policy;
        policy.writeQuotaBytes = 1000;
        policy.writeQuotaEntries = 3;
        host->setSandboxPolicy(policy);
        // C:\Q1\A makes two folders, Q1 and A, using two of the three entries.
        QVERIFY(host->createDirectory("C:\\Q1\\A"));                                 // two entries
        QVERIFY(host->writePrivateProfileString("S", "K", "v", "C:\\Q1\\A\\x.ini")); // the third
        // Rewriting an existing file books bytes but no new entry.
        QVERIFY(host->writePrivateProfileString("S", "K", "w", "C:\\Q1\\A\\x.ini")); // bytes only
        // A fourth entry is refused and the folder is not made. cd is refused the same way,
        // because it would create Q3.
        QVERIFY(!host->createDirectory("C:\\Q2"));
        QVERIFY(!QFileInfo::exists(m_root + "/Q2"));
        QVERIFY(!host->setCurrentDirectory("C:\\Q3"));
        QVERIFY(!QFileInfo::exists(m_root + "/Q3"));
        // This value alone uses the whole 1000-byte quota, so the write is refused and K keeps
        // "w".
        QVERIFY(!host->writePrivateProfileString("S", "K", QByteArray(1000, 'z'), "C:\\Q1\\A\\x.ini"));
        QCOMPARE(host->getPrivateProfileString("S", "K", "", "C:\\Q1\\A\\x.ini"), QByteArray("w"));
        // The two INI writes have already booked some bytes. 900 more still fit, but another 100
        // pass 1000.
        QVERIFY(host->chargeWrite(900, 0));
        QVERIFY(!host->chargeWrite(100, 0));
        QVERIFY(QDir(m_root + "/Q1").removeRecursively());

        // A new run has its own quota.
        auto next = createDefaultHostImports();
        configure(*next);
        next->setSandboxPolicy(policy);
        QVERIFY(next->createDirectory("C:\\Q2"));
        QVERIFY(QDir(m_root + "/Q2").removeRecursively());
    }

    // No write makes an INI file larger than its reads accept: such a write answers false, keeps
    // the old file byte for byte and logs why. A write up to the limit reads back.
    void iniWriteStaysReadable_data()
    {
        QTest::addColumn<QByteArray>("before"); // null: no file
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<qint64>("valueBytes");
        QTest::addColumn<bool>("written");

        constexpr qint64 cap = IniFile::kMaxFileBytes;
        const QByteArray small = "[S]\r\nA=old\r\n";
        // roomForB is the longest value for B that keeps the file at exactly the limit. It is the
        // limit minus the size of the file with B set to an empty value.
        const qint64 roomForB = cap - IniFile::withValue(small, "S", "B", "")->size();
        QByteArray fourValues = "[S]\r\n";
        for (int i = 1; i <= 4; ++i)
            fourValues += "K" + QByteArray::number(i) + '=' + QByteArray(1000 * 1024, 'v') + "\r\n";
        const QByteArray nearCap = "[S]\r\nA=" + QByteArray(cap - 16, 'a') + "\r\n";
        const QByteArray pastCap = "[S]\r\nA=" + QByteArray(cap, 'a') + "\r\n";

        QTest::newRow("new file past the limit") << QByteArray() << QByteArray("K") << cap << false;
        // A new file holds "[S]\r\n", "K=" and "\r\n", which take 9 bytes, so a value of cap - 9
        // fills it exactly.
        QTest::newRow("new file at the limit") << QByteArray() << QByteArray("K") << cap - 9 << true;
        QTest::newRow("fifth value of 1000 KiB")
            << fourValues << QByteArray("K5") << qint64(1000 * 1024) << false;
        QTest::newRow("new key one byte past") << small << QByteArray("B") << roomForB + 1 << false;
        QTest::newRow("new key at the limit") << small << QByteArray("B") << roomForB << true;
        // nearCap is 7 + (cap - 16) + 2 = cap - 7 bytes. Replacing A with cap - 8 bytes gives 7 +
        // (cap - 8) + 2 = cap + 1, one byte past.
        QTest::newRow("replaced value past") << nearCap << QByteArray("A") << cap - 8 << false;
        QTest::newRow("replaced value shrinks") << nearCap << QByteArray("A") << qint64(3) << true;
        // A file that is already past the limit refuses even a one-byte write.
        QTest::newRow("file already past the limit") << pastCap << QByteArray("A") << qint64(1) << false;
    }

    void iniWriteStaysReadable()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, key);
        QFETCH(qint64, valueBytes);
        QFETCH(bool, written);
        const QString path = m_root + "/CAP/X.INI";
        // Every row starts with no CAP folder.
        QVERIFY(QDir(m_root + "/CAP").removeRecursively());
        if (!before.isNull())
            writeFile(path, before);
        auto host = createDefaultHostImports();
        configure(*host);
        LogCapture log("inpaengine");
        const QByteArray value(valueBytes, 'w');

        QCOMPARE(host->writePrivateProfileString("S", key, value, "C:\\CAP\\X.INI"), written);
        if (written) {
            QVERIFY(QFileInfo(path).size() <= IniFile::kMaxFileBytes);
            QVERIFY(host->getPrivateProfileString("S", key, "def", "C:\\CAP\\X.INI") == value);
            QVERIFY(log.matching("refused").isEmpty());
            return;
        }
        if (before.isNull())
            QVERIFY(!QFileInfo::exists(path));
        else
            QVERIFY(readFile(path) == before);
        // Exactly one log line names the limit in bytes. It must also say the write was refused
        // and name the file.
        const QStringList why = log.matching(QString::number(IniFile::kMaxFileBytes) + " bytes");
        QCOMPARE(why.size(), 1);
        QVERIFY2(why.first().contains("WritePrivateProfileString refused") && why.first().contains("X.INI"),
                 qPrintable(why.first()));
        QVERIFY(QDir(m_root + "/CAP").removeRecursively());
    }

    // GetCommandLineA answers the script's own command line, never Korvu's; cd into a sandbox
    // folder that cannot be made (a file is in the way) fails and leaves the directory as it was.
    void commandLineAndFailedCd()
    {
        auto host = createDefaultHostImports();
        configure(*host);
        // The command line is empty until one is set, and it then comes back exactly as given.
        QCOMPARE(host->getCommandLine(), QByteArray());
        host->setCommandLine("\"C:\\INPA\\SGDAT\\X.IPO\"");
        QCOMPARE(host->getCommandLine(), QByteArray("\"C:\\INPA\\SGDAT\\X.IPO\""));

        writeFile(m_root + "/BLOCK", "a file");
        const QByteArray before = host->getCurrentDirectory();
        QVERIFY(!host->setCurrentDirectory("C:\\BLOCK\\SUB"));
        QCOMPARE(host->getCurrentDirectory(), before);
        QVERIFY(QFile::remove(m_root + "/BLOCK"));
    }

    void environmentCanaryStaysHidden()
    {
        // The process environment is hidden from the host. Only the policy's variables are
        // visible, their names match without regard to case, and "username" gives the same answer
        // as getUserName().
        qputenv("KORVU_CANARY_TOKEN", "canary-7f3a");
        auto host = createDefaultHostImports();
        SandboxPolicy policy;
        policy.environment.insert(QStringLiteral("InpaVar"), QStringLiteral("configured"));
        host->setSandboxPolicy(policy);
        QCOMPARE(host->getEnvironmentVariable("KORVU_CANARY_TOKEN"), QByteArray());
        QCOMPARE(host->getEnvironmentVariable("HOME"), QByteArray());
        QCOMPARE(host->getEnvironmentVariable("PATH"), QByteArray());
        QCOMPARE(host->getEnvironmentVariable("INPAVAR"), QByteArray("configured"));
        QCOMPARE(host->getEnvironmentVariable("username"), host->getUserName());

        // The way a script asks, with the call log on: the value reaches neither.
        InpaCallRecorder recorder(m_top + "/canary.log", 60);
        host->setCallRecorder(&recorder);
        // Two Int globals, with out referring to global 0 and length to global 1. The arguments
        // are pushed after a marker in call order: name, out, 256, length.
        ExecutionContext ctx(QList<quint8>(2, quint8(ValueType::Int)), {});
        Value out(ValueType::Reference);
        out.setReference(ValueScope::Global, 0);
        Value length(ValueType::Reference);
        length.setReference(ValueScope::Global, 1);
        ctx.pushMarker(0);
        ctx.push(Value::fromText("KORVU_CANARY_TOKEN"));
        ctx.push(out);
        ctx.push(Value::fromInt(256));
        ctx.push(length);
        const CalleSignature sig = parseCalleName("kernel32::GetEnvironmentVariableA:%d");
        // The call is recorded with its described arguments before it runs. It is then dispatched
        // through the registry by its parsed key.
        recorder.recordCall(QString::fromUtf8(sig.dll + "::" + sig.function), ctx.describeArguments(), true);
        CalleArgs args = CalleArgs::fromContext(ctx, sig);
        buildCalleRegistry().value(sig.key)(args, *host);
        ctx.popMarker();
        // The hidden variable yields an empty text and a length of 0.
        QCOMPARE(ctx.globals[0].toString(), QByteArray());
        QCOMPARE(ctx.globals[1].toInt(), 0);
        recorder.flush();
        QFile log(m_top + "/canary.log");
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        // The log names the variable but never holds its process value.
        QVERIFY(logged.contains("KORVU_CANARY_TOKEN"));
        QVERIFY(!logged.contains("canary-7f3a"));
        qunsetenv("KORVU_CANARY_TOKEN");
    }

    void userAndWindowsFolder()
    {
        // The three user variables are saved here and restored at the end: each was set back to
        // its old value, or unset if it was unset before.
        const QByteArray saved[] = {qgetenv("USERNAME"), qgetenv("USER"), qgetenv("LOGNAME")};
        const bool wasSet[] = {qEnvironmentVariableIsSet("USERNAME"), qEnvironmentVariableIsSet("USER"),
                               qEnvironmentVariableIsSet("LOGNAME")};
        qunsetenv("USERNAME");
        qunsetenv("USER");
        qunsetenv("LOGNAME");
        auto host = createDefaultHostImports();
        // With all three unset, the name falls back to "user". Once LOGNAME is set, its value is
        // used.
        QCOMPARE(host->getUserName(), QByteArray("user"));
        qputenv("LOGNAME", "logname");
        QCOMPARE(host->getUserName(), QByteArray("logname"));
        if (!qEnvironmentVariableIsSet("SystemRoot") && !qEnvironmentVariableIsSet("windir"))
            QCOMPARE(host->getWindowsDirectory(), QByteArray());
        const char *names[] = {"USERNAME", "USER", "LOGNAME"};
        for (int i = 0; i < 3; ++i) {
            if (wasSet[i])
                qputenv(names[i], saved[i]);
            else
                qunsetenv(names[i]);
        }
    }

    void latin1Case()
    {
        auto host = createDefaultHostImports();
        // Letters change byte by byte within Latin-1: a to A, E4 to C4, z to Z. DF, FF and B5 stay
        // unchanged, since their uppercase forms lie outside Latin-1.
        QCOMPARE(host->charUpper("a\xe4\xdf\xff\xb5z"), QByteArray("A\xc4\xdf\xff\xb5Z"));
        // Each byte of the UTF-8 pair is lowered on its own: C3 becomes E3, and A4 stays.
        QCOMPARE(host->charLower("\xc3\xa4"), QByteArray("\xe3\xa4")); // UTF-8 bytes taken one by one
    }

    void shellExecuteOnlyAllowedAndConfirmed()
    {
        const QString marker = m_top + "/ran";
        const QString program = m_top + "/tool.sh";
        // The tool writes one argument per line to a temporary file, then renames it, so the
        // marker appears only when complete.
        writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.toUtf8() + ".tmp' && mv '" +
                               marker.toUtf8() + ".tmp' '" + marker.toUtf8() + "'\n");
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        auto host = createDefaultHostImports();
        host->setRootRedirect(m_root);
        QVERIFY(!host->shellExecute("open", program.toUtf8(), "a")); // off by default
        // Shell calls are off by default, so neither the real path nor the Windows name runs.
        QVERIFY(!host->shellExecute("open", "C:\\Tools\\tool.exe", "a"));

        SandboxPolicy policy;
        policy.shellExecuteEnabled = true;
        policy.shellExecutePrograms.insert(QStringLiteral("TOOL.EXE"), program);
        host->setSandboxPolicy(policy);
        // With shell calls enabled and TOOL.EXE mapped to the script, the call still fails while
        // no confirmation callback is set.
        QVERIFY(!host->shellExecute("open", "C:\\Tools\\tool.exe", "a")); // no confirmation given

        QStringList asked;
        bool answer = false;
        host->setShellExecuteConfirmation([&](const QString &p, const QStringList &args) {
            asked.append(p + QLatin1Char('|') + args.join(QLatin1Char('|')));
            return answer;
        });
        QVERIFY(!host->shellExecute("open", "C:\\Tools\\tool.exe", "a"));  // declined
        // Only listed programs reach the callback, so exactly one question is asked.
        QVERIFY(!host->shellExecute("open", "C:\\Tools\\other.exe", "a")); // not listed: not even asked
        QVERIFY(!host->shellExecute("open", "/bin/sh", "-c 'touch x'"));
        QCOMPARE(asked.size(), 1);
        // Waiting 300 ms gives a started program time to leave a marker. None may appear.
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(marker));

        answer = true;
        // The program name matches without regard to case. The quoted words stay one argument, and
        // $HOME reaches the tool unchanged, since no shell expands it.
        QVERIFY(host->shellExecute("open", "c:\\tools\\TOOL.EXE", "\"two words\" x;y $HOME"));
        QCOMPARE(asked.last(), program + "|two words|x;y|$HOME");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 10000);
        QCOMPARE(readFile(marker), QByteArray("two words\nx;y\n$HOME\n")); // exact arguments, no shell
    }
};

QTEST_GUILESS_MAIN(TestInpaSandbox)
#include "tst_inpasandbox.moc"
