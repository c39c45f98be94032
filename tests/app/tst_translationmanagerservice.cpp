/*
 * Tests the conversion of tab-separated tables (key, type, text) into gettext catalogues and the
 * service's staged conversion of tables to .po files and .po files to .qm files through a tool.
 * The service reports through logLine, progressChanged, started and finished. init gives each test
 * an empty translations folder under a temporary working directory. The run helper starts one
 * stage slot, gathers its log lines and waits for finished, whose first argument is the verdict.
 * Tests that need the tool use a shell-script substitute, or skip when Qt's own lconvert is not
 * installed.
 */
#include "app/bivtopoconverter.h"
#include "app/translationmanagerservice.h"
#include "base/appsettings.h"
#include "testutil.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <sys/fsuid.h>
#include <unistd.h>

class TestTranslationManagerService : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Emptied and recreated before every test by init.
    QString m_translations;

    // The exact header catalogueFormat expects before the entries.
    static const QByteArray header()
    {
        return "msgid \"\"\nmsgstr \"\"\n\"MIME-Version: 1.0\\n\"\n\"Project-Id-Version: \\n\"\n"
               "\"Content-Type: text/plain; charset=UTF-8\\n\"\n\"Content-Transfer-Encoding: 8bit\\n\"\n"
               "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\"Language: de_DE\\n\"\n"
               "\"X-Qt-Contexts: true\\n\"\n\n";
    }

    // A stand-in for lconvert: writes the output file, or fails for inputs named "*bad*".
    QString writeFakeTool()
    {
        // The substitute relies on the service passing the input file as the third argument and
        // the output file as the seventh. It fails with "broken" on stderr for any input path
        // matching *bad*.
        const QString bin = m_dir.filePath("fakebin");
        TestUtil::writeFile(bin + "/" + TranslationManagerService::toolFileName(),
                            "#!/bin/sh\ncase \"$3\" in *bad*) echo broken >&2; exit 1;; esac\n"
                            "echo converted \"$3\"\nprintf qm > \"$7\"\n");
        // Owner-only execute permission is enough for the service to start the script.
        QFile::setPermissions(bin + "/" + TranslationManagerService::toolFileName(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return bin;
    }

    // The lambda captures the local log by reference. The disconnect at the end keeps a later
    // emission from writing into a list that no longer exists.
    QStringList run(TranslationManagerService &s, void (TranslationManagerService::*slot)(), bool *ok)
    {
        QStringList log;
        connect(&s, &TranslationManagerService::logLine, this, [&log](const QString &l) { log << l; });
        QSignalSpy done(&s, &TranslationManagerService::finished);
        (s.*slot)();
        // finished may already have been emitted inside the call, for example when the tool is
        // missing. Waiting then would only run into the 20 s timeout.
        if (done.isEmpty())
            done.wait(20000);
        *ok = !done.isEmpty() && done.first().first().toBool();
        s.disconnect(this);
        return log;
    }

private slots:
    // The working directory is the temporary folder, so plantedToolNotRun can place programs where
    // a relative path would find them.
    void init()
    {
        AppSettings::instance().setFileName(m_dir.filePath("korvu.ini"));
        QDir::setCurrent(m_dir.path());
        m_translations = m_dir.filePath("translations");
        QDir(m_translations).removeRecursively();
        QDir().mkpath(m_translations);
    }

    // Byte-exact catalogue: quotes in msgstr become apostrophes, every field is escaped as gettext
    // escapes it, short lines give no entry, a fourth field is ignored.
    void catalogueFormat()
    {
        // Tests a fourth field, a blank line, a two-field line, backslashes in the key and text, a
        // quote in the type, and a CR before the newline.
        TestUtil::writeFile(m_translations + "/jobs_all_en_EN.txt",
                            "STATUS_X\tRES_L\tSays \"hi\"\tignored\n\nONLY\tTWO\n"
                            "C:\\PATH\\\tJOB_\"S\tback\\slash\\\r\n");
        BivToPoConverter converter;
        QVERIFY(converter.convert(m_translations + "/jobs_all_en_EN.txt", m_translations + "/out.po"));
        // Each entry is "# " then msgctxt "type|", msgid and msgstr. The text's quotes are turned
        // into apostrophes, backslashes are doubled, the type's quote is escaped and the CR is
        // dropped.
        const QByteArray expected = header() +
                                    "# \nmsgctxt \"RES_L|\"\nmsgid \"STATUS_X\"\nmsgstr \"Says 'hi'\"\n\n"
                                    "# \nmsgctxt \"JOB_\\\"S|\"\nmsgid \"C:\\\\PATH\\\\\"\n"
                                    "msgstr \"back\\\\slash\\\\\"\n\n";
        QCOMPARE(TestUtil::readFile(m_translations + "/out.po"), expected);
        // Zero when every line decoded as UTF-8.
        QCOMPARE(converter.firstBadLine(), 0);
        QProcess check;
        // Needs gettext's msgfmt on the path. --check makes it reject a malformed catalogue with a
        // non-zero exit.
        check.start("msgfmt", {"--check", "-o", "/dev/null", m_translations + "/out.po"});
        QVERIFY(TestUtil::waitForProcess(check, 60));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
    }

    // A table that cannot be read or a target that cannot be written fails the file and keeps
    // the catalogue that was there; a table that is not UTF-8 is named with its first bad line.
    void conversionFailures()
    {
        const QString table = m_translations + "/jobs_all_de_DE.txt";
        const QString target = m_translations + "/jobs_all_de_DE.po";
        TestUtil::writeFile(table, "A\tJOB_S\tAlpha\n");
        TestUtil::writeFile(target, "old catalogue");
        BivToPoConverter converter;
        // The missing table's name must appear in the error, and the existing catalogue must be
        // untouched.
        QVERIFY(!converter.convert(m_translations + "/missing.txt", target));
        QVERIFY(converter.errorString().contains("missing.txt"));
        QCOMPARE(TestUtil::readFile(target), QByteArray("old catalogue"));
        QVERIFY(QDir().mkpath(m_translations + "/dir.po"));
        // A directory standing where the target should be cannot be written, so the conversion
        // fails naming it.
        QVERIFY(!converter.convert(table, m_translations + "/dir.po"));
        QVERIFY(converter.errorString().contains("dir.po"));

        TestUtil::writeFile(table, "A\tJOB_S\tAlpha\nB\tJOB_S\tStra\xdf"
                                   "e\nC\tJOB_S\t\xe4\n");
        TranslationManagerService s;
        bool ok = false;
        QStringList log = run(s, &TranslationManagerService::runTxtToPo, &ok);
        QVERIFY(ok);
        QVERIFY(log.contains(
            "WARNING: jobs_all_de_DE.txt is not UTF-8 from line 2 on; bad characters were replaced"));

        // Unreadable table (as an ordinary user: root reads everything): the stage fails, names it.
        QFile::setPermissions(table, QFile::WriteOwner);
        // Folders stay traversable so that only the table itself is unreadable.
        const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        QFile::setPermissions(m_dir.path(), open);
        QFile::setPermissions(m_translations, open);
        // When running as root, the file-system uid is switched so permission bits apply. setfsuid
        // returns the previous id, and -1 marks that nothing was switched.
        const uid_t previous = ::geteuid() == 0 ? uid_t(::setfsuid(65534)) : uid_t(-1);
        log = run(s, &TranslationManagerService::runTxtToPo, &ok);
        // Restored before any check, so a failing QVERIFY cannot leave the process on the other
        // uid.
        if (previous != uid_t(-1))
            ::setfsuid(previous);
        QFile::setPermissions(table, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(!ok);
        QVERIFY2(log.filter(QRegularExpression("^ERROR: cannot read .*jobs_all_de_DE\\.txt")).size() == 1,
                 qPrintable(log.join('\n')));
        // The summary counts failed files against all tables found: 1 of 1 here.
        QCOMPARE(log.last(), QStringLiteral("txt -> po FAILED (1 of 1 files not converted)"));
    }

    // An empty key would be written as msgid "", the catalogue header to every gettext reader:
    // it is left out with a warning naming file and line. A key defined twice for one type makes
    // a catalogue gettext refuses: that table fails, naming both lines, and its old catalogue stays.
    void emptyAndDuplicateKeys()
    {
        const QString table = m_translations + "/jobs_all_de_DE.txt";
        const QString target = m_translations + "/jobs_all_de_DE.po";
        TestUtil::writeFile(table,
                            "A\tJOB_S\tAlpha\n\tRES_L\tNobody\nB\tJOB_S\tBeta\nA\tRES_L\tOther type\n");
        TranslationManagerService s;
        bool ok = false;
        QStringList log = run(s, &TranslationManagerService::runTxtToPo, &ok);
        QVERIFY2(ok, qPrintable(log.join('\n')));
        QVERIFY2(log.contains("WARNING: jobs_all_de_DE.txt line 2: empty key, entry skipped"),
                 qPrintable(log.join('\n')));
        const QByteArray po = TestUtil::readFile(target);
        // Only the header has an empty msgid, so the skipped entry left none of its own.
        QCOMPARE(po.count("msgid \"\""), 1);
        QVERIFY(!po.contains("Nobody"));
        QProcess check;
        check.start("msgfmt", {"--check", "-o", "/dev/null", target});
        QVERIFY(TestUtil::waitForProcess(check, 60));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());

        TestUtil::writeFile(table, "A\tJOB_S\tAlpha\nB\tJOB_S\tBeta\n\nA\tJOB_S\tAgain\n");
        log = run(s, &TranslationManagerService::runTxtToPo, &ok);
        QVERIFY(!ok);
        QVERIFY2(log.filter(QRegularExpression(
                                "^ERROR: .*jobs_all_de_DE\\.txt line 4: duplicate key A \\(type JOB_S\\), "
                                "first at line 1"))
                         .size() == 1,
                 qPrintable(log.join('\n')));
        // The catalogue from the first run stays byte for byte.
        QCOMPARE(TestUtil::readFile(target), po);
        QCOMPARE(log.last(), QStringLiteral("txt -> po FAILED (1 of 1 files not converted)"));
    }

    // Qt 6.4's lconvert loops for ever on "msgstr" without a quote: the run is stopped at its time
    // limit, the file reported, and the next file still converted.
    void lconvertTimeLimit()
    {
        const QString tool =
            TranslationManagerService::defaultQtBinDir() + "/" + TranslationManagerService::toolFileName();
        if (!QFileInfo(tool).isExecutable())
            QSKIP("Qt's lconvert is not installed");
        // The name sorts before jobs_all_de_DE.po, so the looping file runs first and the good one
        // after it.
        TestUtil::writeFile(m_translations + "/a_loops.po", "msgstr");
        TestUtil::writeFile(m_translations + "/jobs_all_de_DE.txt", "STATUS_RPM\tRES_S\tDrehzahl\n");
        TranslationManagerService s;
        s.setQtBinDir(TranslationManagerService::defaultQtBinDir());
        // With a 1000 ms minimum, a 6-byte file gets 1000 ms and a 262144-byte file gets 2024 ms.
        s.setMinimumTimeLimitMs(1000);
        QCOMPARE(s.lconvertTimeLimitMs(6), 1000);
        QCOMPARE(s.lconvertTimeLimitMs(256 * 1024), 2024);
        // Produces jobs_all_de_DE.po, the file that must still convert after the stopped one.
        QVERIFY(s.convertTxtToPo());
        bool ok = true;
        const QStringList log = run(s, &TranslationManagerService::runPoToQm, &ok);
        QVERIFY(!ok);
        QVERIFY2(log.filter(QRegularExpression(
                                "^ERROR: lconvert did not finish .*a_loops\\.po within 1\\.0 s; stopped$"))
                         .size() == 1,
                 qPrintable(log.join('\n')));
        QVERIFY(log.contains("FAILED: a_loops.po (time limit)"));
        // The stage ends with "done" even though one file failed. Only the good file yields a .qm.
        QCOMPARE(log.last(), QStringLiteral("po -> qm done"));
        QCOMPARE(s.qmFiles(), QStringList{"jobs_all_de_DE.qm"});
        // Stopping the looping tool must not leave the service busy.
        QVERIFY(!s.isBusy());
    }

    void txtToPoStage()
    {
        TestUtil::writeFile(m_translations + "/jobs_all_de_DE.txt", "A\tJOB_S\tAlpha\n");
        TestUtil::writeFile(m_translations + "/jobs_all_de_DE.old.txt", "B\tJOB_S\tBeta\n");
        TestUtil::writeFile(m_translations + "/custom_jobs_en_EN.txt", "C\tJOB_S\tGamma\n");
        TranslationManagerService s;
        QSignalSpy progress(&s, &TranslationManagerService::progressChanged);
        bool ok = false;
        const QStringList log = run(s, &TranslationManagerService::runTxtToPo, &ok);
        QVERIFY(ok);
        // Files are handled in name order: "jobs_all_de_DE.old.txt" sorts before
        // "jobs_all_de_DE.txt".
        QCOMPARE(log,
                 (QStringList{"=== txt -> po conversion ===", "custom_jobs_en_EN.txt -> custom_jobs_en_EN.po",
                              "jobs_all_de_DE.old.txt -> jobs_all_de_DE.old.po",
                              "jobs_all_de_DE.txt -> jobs_all_de_DE.po", "txt -> po done (3 files)"}));
        // One progress signal per table.
        QCOMPARE(progress.size(), 3);
        // The old table has its own catalogue.
        QVERIFY(TestUtil::readFile(m_translations + "/jobs_all_de_DE.po").contains("Alpha"));
        QVERIFY(!TestUtil::readFile(m_translations + "/jobs_all_de_DE.po").contains("Beta"));
        QVERIFY(TestUtil::readFile(m_translations + "/jobs_all_de_DE.old.po").contains("Beta"));
        // Locales come from the file-name suffixes, sorted. de_DE, shared by two tables, is listed
        // once.
        QCOMPARE(s.availableLocales(), (QStringList{"de_DE", "en_EN"}));
    }

    // An empty or relative tool folder never resolves against the working directory: a program
    // planted there is not run.
    void plantedToolNotRun_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::newRow("empty") << QString();
        QTest::newRow("relative") << QStringLiteral(".");
        QTest::newRow("relative sub") << QStringLiteral("bin");
    }
    void plantedToolNotRun()
    {
        QFETCH(QString, setting);
        const QString marker = m_dir.filePath("planted-ran");
        // If the planted script runs, it leaves the marker file behind.
        const QString script = "#!/bin/sh\ntouch " + marker + "\nprintf qm > \"$7\"\n";
        // Covers both the working directory and its bin subfolder, the places the "." and "bin"
        // settings would point to.
        for (const QString &folder : {m_dir.path(), m_dir.filePath("bin")}) {
            const QString tool = folder + "/" + TranslationManagerService::toolFileName();
            TestUtil::writeFile(tool, script.toUtf8());
            QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        TestUtil::writeFile(m_translations + "/jobs_all_en_EN.txt", "A\tJOB_S\tAlpha\n");
        TranslationManagerService s;
        s.setQtBinDir(setting);
        // Empty and relative settings must resolve to Qt's installation bin folder, never to the
        // working directory.
        QCOMPARE(QFileInfo(s.lconvertPath()).absolutePath(), TranslationManagerService::qtInstallBinDir());
        bool ok = false;
        run(s, &TranslationManagerService::regenerateAll, &ok);
        QVERIFY(!QFile::exists(marker));
    }

    void txtToPoFailures()
    {
        TranslationManagerService s;
        bool ok = true;
        QStringList log = run(s, &TranslationManagerService::runTxtToPo, &ok);
        QVERIFY(!ok);
        // An existing but empty folder gives a different message from a missing one.
        QCOMPARE(log.last(), QStringLiteral("No source .txt files found in %1").arg(m_translations));
        QDir(m_translations).removeRecursively();
        log = run(s, &TranslationManagerService::runTxtToPo, &ok);
        QVERIFY(!ok);
        QCOMPARE(log.last(), QStringLiteral("ERROR: translations dir not found: %1").arg(m_translations));
    }

    void regenerateAllWithTool()
    {
        TestUtil::writeFile(m_translations + "/jobs_all_de_DE.txt", "A\tJOB_S\tAlpha\n");
        TestUtil::writeFile(m_translations + "/jobs_all_en_EN.txt", "A\tJOB_S\tAlpha\n");
        TestUtil::writeFile(m_translations + "/custom_jobs_bad_XX.txt", "A\tJOB_S\tAlpha\n");
        TranslationManagerService s;
        s.setQtBinDir(writeFakeTool());
        bool ok = true;
        const QStringList log = run(s, &TranslationManagerService::regenerateAll, &ok);
        // The *bad* table makes the substitute fail, but the other two still produce .qm files.
        QVERIFY(!ok); // one file failed, the others were still converted
        // Three tool runs, one per catalogue, the failing one included.
        QCOMPARE(log.filter(QRegularExpression("^> lconvert ")).size(), 3);
        QVERIFY(log.contains("lconvert exited with code 1 (status=0)"));
        // The tool's stderr is passed into the log.
        QVERIFY(log.contains("broken"));
        QCOMPARE(log.last(), QStringLiteral("po -> qm done"));
        QCOMPARE(s.qmFiles(), (QStringList{"jobs_all_de_DE.qm", "jobs_all_en_EN.qm"}));
        QVERIFY(!s.isBusy());
    }

    void missingTool()
    {
        // An empty .po file, so the stage has something to convert.
        TestUtil::writeFile(m_translations + "/x.po", "");
        TranslationManagerService s;
        s.setQtBinDir(m_dir.filePath("nowhere"));
        QSignalSpy started(&s, &TranslationManagerService::started);
        bool ok = true;
        const QStringList log = run(s, &TranslationManagerService::runPoToQm, &ok);
        QVERIFY(!ok);
        // The missing tool is detected before the stage starts, so started is never emitted.
        QCOMPARE(started.size(), 0);
        // The path in the message is the set folder with a trailing slash, then the tool's file
        // name.
        QCOMPARE(log, (QStringList{"ERROR: " + TranslationManagerService::toolFileName() + " not found at: " +
                                       m_dir.filePath("nowhere/") + TranslationManagerService::toolFileName(),
                                   "Set the Qt bin directory in the Translation Manager."}));
    }

    // The catalogue we write is one Qt's own tool reads: the compiled result translates by context.
    void realLconvertRoundTrip()
    {
        const QString tool =
            TranslationManagerService::defaultQtBinDir() + "/" + TranslationManagerService::toolFileName();
        if (!QFileInfo(tool).isExecutable())
            QSKIP("Qt's lconvert is not installed");
        // The quotes in the text must come out as apostrophes in the translation.
        TestUtil::writeFile(m_translations + "/jobs_all_de_DE.txt", "STATUS_RPM\tRES_S\tDrehzahl \"ist\"\n");
        TranslationManagerService s;
        s.setQtBinDir(TranslationManagerService::defaultQtBinDir());
        bool ok = false;
        const QStringList log = run(s, &TranslationManagerService::regenerateAll, &ok);
        QVERIFY2(ok, qPrintable(log.join('\n')));
        QTranslator translator;
        QVERIFY(translator.load(m_translations + "/jobs_all_de_DE.qm"));
        // The type becomes the context and the key the source text.
        QCOMPARE(translator.translate("RES_S", "STATUS_RPM"), QStringLiteral("Drehzahl 'ist'"));
    }
};

QTEST_GUILESS_MAIN(TestTranslationManagerService)
#include "tst_translationmanagerservice.moc"
