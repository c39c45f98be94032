// Finding installed api64.dll copies, and reading and writing EcuPath in EdiabasLib.config and ediabas.ini.
#include "ediabas/ediabasapidetect.h"
#include "ediabas/ediabasloader.h"
#include "pebuilder.h"
#include "platform/modulerecord.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A minimal EdiabasLib.config with CR LF line ends and one EcuPath entry valued "old". Rows build
// their variants by replacing the bytes "\"old\"" or "EcuPath", so each must occur only once in
// this text.
const char *const kConfigXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                               "<configuration>\r\n"
                               "  <appSettings>\r\n"
                               "    <add key=\"Interface\" value=\"STD:OBD\" />\r\n"
                               "    <add key=\"EcuPath\" value=\"old\" />\r\n"
                               "  </appSettings>\r\n"
                               "</configuration>\r\n";

// Expected paths are compared in native separator form because the readers return them that way,
// e.g. "/opt/ecu" becomes "\opt\ecu" on Windows.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

#ifdef KORVU_XMLLINT
// The EcuPath value as an independent XML reader sees it.
QString xmllintEcuPath(const QString &file)
{
    // Asks xmllint for the string value of the EcuPath attribute through an XPath expression, as a
    // check that the written file parses as XML.
    QProcess p;
    p.start(QStringLiteral(KORVU_XMLLINT),
            {"--xpath", "string(/configuration/appSettings/add[@key='EcuPath']/@value)", file});
    // On a timeout after 60 seconds or a non-zero exit, a marker text holding stderr is returned.
    // It can never equal a written value, so the comparison fails and shows why.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("<xmllint failed: %1>").arg(QString::fromUtf8(p.readAllStandardError()));
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    // xmllint ends its printed result with one newline, which is not part of the value.
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}
#endif

} // namespace

// Every data row works in its own numbered subfolder of one temporary folder, which lives as long
// as the test object. cleanup clears the loaded-module record after every row.
class TestEdiabasApiDetect : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Makes folder names unique across all rows and test functions: 1, 2, 3, and so on.
    int m_count = 0;

    // The counter is incremented before use, so the first call yields "<tmp>/1". mkpath's result
    // is not checked; a failed folder shows up when the row writes its files.
    QString newFolder()
    {
        const QString dir = m_dir.filePath(QString::number(++m_count));
        QDir().mkpath(dir);
        return dir;
    }

private slots:
    // writeForLoadedLibrary notes the test library as loaded. Clearing that record after each row
    // keeps a later row from seeing a library from an earlier one.
    void cleanup() { ModuleRecord::noteUnloaded(EdiabasLoader::moduleName); }

    // Files, registry values and variables are given relative to a fresh folder; "a->b" makes a link.
    void candidates_data()
    {
        QTest::addColumn<QStringList>("files");
        // Registry rows are keyed by "sub key|value name". The part after '=' is a folder relative
        // to the row's root.
        QTest::addColumn<QStringList>("registry"); // "sub key|value name=folder"
        QTest::addColumn<QString>("configDir");
        QTest::addColumn<QStringList>("pathFolders"); // "=x" is taken literally
        QTest::addColumn<QStringList>("commonFolders");
        // Each expected entry is "file|source|details|bmw", with the file relative to the root, in
        // the order detectApi64Candidates returns them.
        QTest::addColumn<QStringList>("expected"); // "file|source|details|bmw"

        // ispi and softing end in "Path=" and "Installdir=", so appending a folder gives a full
        // row. legacy ends in "|", so each row names its own value and one row can test Path
        // against Installdir.
        const QString ispi = "SOFTWARE/WOW6432Node/BMWGroup/ISPI/ediabas|Path=";
        const QString softing = "SOFTWARE/WOW6432Node/Softing/EDIABAS|Installdir=";
        const QString legacy = "SOFTWARE/BMWGroup/ediabas|";

        // The registry folder and its Bin subfolder are both searched. The expected order lists
        // the Bin copy first.
        QTest::newRow("registry folder: Bin copy and own copy")
            << QStringList{"reg/api64.dll", "reg/Bin/api64.dll"} << QStringList{ispi + "reg"} << ""
            << QStringList{} << QStringList{}
            << QStringList{"reg/Bin/api64.dll|registry|BMWGroup ISPI ediabas Path|no",
                           "reg/api64.dll|registry|BMWGroup ISPI ediabas Path|no"};
        // The same file reached through the registry and through PATH appears once, with the
        // registry as its source.
        QTest::newRow("registry and PATH: listed once, as registry")
            << QStringList{"inst/Bin/api64.dll"} << QStringList{softing + "inst"} << ""
            << QStringList{"inst/Bin"} << QStringList{}
            << QStringList{"inst/Bin/api64.dll|registry|Softing EDIABAS Installdir|no"};
        // PATH lists b before a, yet the expected list has a first. Within one source the order
        // follows the path, not the PATH order.
        QTest::newRow("PATH order does not decide the order")
            << QStringList{"b/api64.dll", "a/api64.dll"} << QStringList{} << "" << QStringList{"b", "a"}
            << QStringList{} << QStringList{"a/api64.dll|path|PATH|no", "b/api64.dll|path|PATH|no"};
        // On a case-sensitive file system these are two files, but only the one from the first
        // PATH entry, "ONE", is expected.
        QTest::newRow("same path in another letter case: first finding only")
            << QStringList{"one/api64.dll", "ONE/api64.dll"} << QStringList{} << ""
            << QStringList{"ONE", "one"} << QStringList{} << QStringList{"ONE/api64.dll|path|PATH|no"};
        // Two spellings in one folder give a single entry, expected as "Api64.dll".
        QTest::newRow("two spellings in one folder")
            << QStringList{"x/api64.dll", "x/Api64.dll"} << QStringList{} << "" << QStringList{"x"}
            << QStringList{} << QStringList{"x/Api64.dll|path|PATH|no"};
        // One finding per source, ranked as in sourceRank: registry, environment, path, then
        // filesystem. The config dir "env/cfg" leads to "env/Bin/api64.dll", the Bin folder beside
        // the config folder.
        QTest::newRow("all sources, ranked")
            << QStringList{"common/api64.dll", "env/Bin/api64.dll", "p/api64.dll", "legacy/api64.dll"}
            << QStringList{legacy + "Installdir=legacy"} << "env/cfg" << QStringList{"p"}
            << QStringList{"common"}
            << QStringList{"legacy/api64.dll|registry|BMWGroup legacy ediabas|no",
                           "env/Bin/api64.dll|environment|EDIABAS_CONFIG_DIR|no", "p/api64.dll|path|PATH|no",
                           "common/api64.dll|filesystem|common path|no"};
        // "b/api64.dll" exists but is not listed. Once the legacy Path value yields a library,
        // Installdir adds nothing here.
        QTest::newRow("legacy Path before Installdir")
            << QStringList{"a/api64.dll", "b/api64.dll"}
            << QStringList{legacy + "Path=a", legacy + "Installdir=b"} << "" << QStringList{} << QStringList{}
            << QStringList{"a/api64.dll|registry|BMWGroup legacy ediabas|no"};
        // An api64.exe beside the library, even spelled "API64.EXE", sets the bmw flag to "yes".
        QTest::newRow("api64.exe in any letter case marks BMW")
            << QStringList{"e/api64.dll", "e/API64.EXE"} << QStringList{} << "" << QStringList{"e"}
            << QStringList{} << QStringList{"e/api64.dll|path|PATH|yes"};
        // The test runs with the root as its working folder, and root holds an api64.dll. A
        // relative entry such as "." would therefore find it, and the empty expectation shows that
        // such entries are skipped.
        QTest::newRow("relative PATH entries are skipped")
            << QStringList{"api64.dll"} << QStringList{} << "" << QStringList{"=.", "=./", "=sub"}
            << QStringList{} << QStringList{};
        // The Unix shared-library name is also accepted.
        QTest::newRow("shared-library name")
            << QStringList{"so/libapi64.so"} << QStringList{} << "" << QStringList{"so"} << QStringList{}
            << QStringList{"so/libapi64.so|path|PATH|no"};
        // "link" is a symlink to "real". The candidate is reported under the resolved target path.
        QTest::newRow("links resolved")
            << QStringList{"real/api64.dll", "link->real"} << QStringList{} << "" << QStringList{"link"}
            << QStringList{} << QStringList{"real/api64.dll|path|PATH|no"};
        // "api64.dll/keep" makes a folder named api64.dll. The empty PATH entry becomes the root
        // itself, which holds that folder, so a directory with the library's name must not count.
        // Every other named place does not exist.
        QTest::newRow("missing places contribute nothing")
            << QStringList{"api64.dll/keep"} << QStringList{ispi + "none"} << "nocfg"
            << QStringList{"nopath", ""} << QStringList{"nocommon"} << QStringList{};
    }
    void candidates()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, registry);
        QFETCH(QString, configDir);
        QFETCH(QStringList, pathFolders);
        QFETCH(QStringList, commonFolders);
        QFETCH(QStringList, expected);

        const QString root = newFolder();
        for (const QString &f : files) {
            // For "a->b", parts[0] is the link to create and parts[1] is its target, matching
            // QFile::link(target, linkName).
            if (f.contains("->")) {
                const QStringList parts = f.split("->");
                QVERIFY(QFile::link(root + '/' + parts[1], root + '/' + parts[0]));
            } else {
                QVERIFY(TestUtil::writeFile(root + '/' + f, "MZ"));
            }
        }
        QHash<QString, QString> values;
        for (const QString &r : registry) {
            // The row is split at its first '='. For example, ispi + "reg" gives the key
            // "SOFTWARE/WOW6432Node/BMWGroup/ISPI/ediabas|Path" and the value root + "/reg".
            const qsizetype eq = r.indexOf('=');
            values.insert(r.left(eq), root + '/' + r.mid(eq + 1));
        }
        EdiabasApiDetect::Places places;
        // The hash is captured by value, so the lambda stays valid after this function returns. An
        // unknown key yields an empty string, standing for a missing registry value.
        places.readHklm = [values](const QString &subKey, const QString &name) {
            return values.value(subKey + '|' + name);
        };
        // An empty column means no config dir at all, rather than the root folder.
        places.configDir = configDir.isEmpty() ? QString() : root + '/' + configDir;
        QStringList path;
        // Entries starting with '=' are kept verbatim, possibly relative. All other entries are
        // made absolute under the root.
        for (const QString &p : pathFolders)
            path << (p.startsWith('=') ? p.mid(1) : root + '/' + p);
        // Joined with the platform's list separator, ';' on Windows and ':' elsewhere, as a real
        // PATH would be.
        places.pathVariable = path.join(QDir::listSeparator());
        for (const QString &c : commonFolders)
            places.commonFolders << root + '/' + c;

        // Relative PATH entries would resolve against the working folder, so it is pointed at the
        // root and restored after detection.
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(root));
        const QList<EdiabasApiDetect::Candidate> found = EdiabasApiDetect::detectApi64Candidates(places);
        QVERIFY(QDir::setCurrent(cwd));

        QStringList actual;
        // Paths are turned to '/' form and stripped of the root plus its slash, so
        // "<root>/a/api64.dll" becomes "a/api64.dll".
        for (const EdiabasApiDetect::Candidate &c : found)
            actual << QStringLiteral("%1|%2|%3|%4")
                          .arg(QDir::fromNativeSeparators(c.path).mid(root.size() + 1), c.source, c.details,
                               c.bmw ? "yes" : "no");
        QCOMPARE(actual, expected);
    }

    void sourceRank()
    {
        // The four known source names rank 0 to 3. The last check shows the match is
        // case-sensitive: "Registry" gets 3, the same as filesystem.
        QCOMPARE(EdiabasApiDetect::sourceRank("registry"), 0);
        QCOMPARE(EdiabasApiDetect::sourceRank("environment"), 1);
        QCOMPARE(EdiabasApiDetect::sourceRank("path"), 2);
        QCOMPARE(EdiabasApiDetect::sourceRank("filesystem"), 3);
        QCOMPARE(EdiabasApiDetect::sourceRank("Registry"), 3);
    }

    void insideXmlComment_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("inside");
        // Position is a character index. In "<!-- <b/> -->", index 5 is the '<' of "<b/>", since
        // "<!-- " fills indices 0 to 4.
        QTest::newRow("no comment") << "<a/><b/>" << 4 << false;
        QTest::newRow("inside") << "<!-- <b/> -->" << 5 << true;
        // "<!-- x -->" fills indices 0 to 9, so index 10 is just past the comment's end.
        QTest::newRow("after the end") << "<!-- x --><b/>" << 10 << false;
        // A comment that never closes hides nothing.
        QTest::newRow("unclosed comment") << "<!-- <b/>" << 5 << false;
        // "<!-- a -->" (10 characters) plus "<c/>" (4) plus "<!-- " (5) puts "<b/>" at index 19,
        // inside the second comment.
        QTest::newRow("second comment") << "<!-- a --><c/><!-- <b/> -->" << 19 << true;
        // Index 10 is the '<' of "<c/>", between the two comments.
        QTest::newRow("between comments") << "<!-- a --><c/><!-- b -->" << 10 << false;
    }
    void insideXmlComment()
    {
        QFETCH(QString, text);
        QFETCH(int, position);
        QFETCH(bool, inside);
        QCOMPARE(EdiabasApiDetect::isInsideXmlComment(text, position), inside);
    }

    // "$APP" stands for the application folder.
    void readEdiabasLibConfig_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        // Absolute values come back unchanged apart from native separators.
        QTest::newRow("absolute") << QByteArray(kConfigXml).replace("\"old\"", "\"/opt/ecu\"") << "/opt/ecu";
        // The value " ecu " is trimmed and, being relative, resolved against the application
        // folder, not the library's folder.
        QTest::newRow("relative: application folder")
            << QByteArray(kConfigXml).replace("\"old\"", "\" ecu \"") << "$APP/ecu";
        QTest::newRow("commented element skipped")
            << QByteArray("<appSettings><!-- <add key=\"EcuPath\" value=\"/old\"/> -->\n"
                          "<add key=\"EcuPath\" value=\"/new\" /></appSettings>")
            << "/new";
        // The first uncommented entry decides even when its value is empty. "/later" is not used
        // as a fallback.
        QTest::newRow("first uncommented empty value wins")
            << QByteArray("<add key=\"EcuPath\" value=\"\"/><add key=\"EcuPath\" value=\"/later\"/>") << "";
        QTest::newRow("only a commented element")
            << QByteArray("<!--<add key=\"EcuPath\" value=\"/x\"/>-->") << "";
        // Agrees with isInsideXmlComment: without "-->" the entry is not commented out.
        QTest::newRow("unclosed comment hides nothing")
            << QByteArray("<!-- <add key=\"EcuPath\" value=\"/x\"/>") << "/x";
        // Element and attribute names match in any letter case, blanks may surround '=', the value
        // is trimmed, and the element need not be self-closed.
        QTest::newRow("letter case and spacing")
            << QByteArray("<ADD  KEY = \"ecupath\"\n   VALUE = \" /spaced \"  >") << "/spaced";
        // Entity and numeric character references, both hex and decimal, are decoded.
        QTest::newRow("references decoded")
            << QByteArray("<add key=\"EcuPath\" value=\"/a&amp;b/&#xE4;&#246;&quot;&lt;\"/>") << "/a&b/äö\"<";
        QTest::newRow("no entry") << QByteArray(kConfigXml).replace("EcuPath", "Other") << "";
    }
    void readEdiabasLibConfig()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        const QString folder = newFolder();
        QVERIFY(TestUtil::writeFile(folder + "/EdiabasLib.config", content));
        // Only the folder of the library matters; the file itself need not exist.
        const QString result = EdiabasApiDetect::readEcuPathFromEdiabasLibConfig(folder + "/api64.dll");
        // QTEST_GUILESS_MAIN creates the QCoreApplication that applicationDirPath needs.
        const QString app = QCoreApplication::applicationDirPath();
        QCOMPARE(result, native(QString(expected).replace("$APP", app)));
        // A folder without EdiabasLib.config, or an empty library path, yields an empty string.
        QVERIFY(EdiabasApiDetect::readEcuPathFromEdiabasLibConfig(newFolder() + "/api64.dll").isEmpty());
        QVERIFY(EdiabasApiDetect::readEcuPathFromEdiabasLibConfig(QString()).isEmpty());
    }

    // "$INST" stands for the installation folder, the parent of the library's folder.
    void readIni_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        // A key before any section header is found.
        QTest::newRow("top-level key") << QByteArray("EcuPath=/opt/ecu\n") << "/opt/ecu";
        // Key names match in any letter case, blanks around the key and value are trimmed, and the
        // CR of a CR LF line end is dropped.
        QTest::newRow("lower case, blanks, CR LF")
            << QByteArray("[Configuration]\r\n  ecupath  =  /x/y  \r\nTrace=0\r\n") << "/x/y";
        // Lines starting with ';' or '#', section headers and a line whose key is empty are
        // skipped.
        QTest::newRow("comments and headers skipped")
            << QByteArray("; EcuPath=/no\n# EcuPath=/no\n[EcuPath=/no]\n=EcuPath\nEcuPath=/yes\n") << "/yes";
        // The library sits in inst/Bin, so the relative "ecu" resolves to inst/ecu.
        QTest::newRow("relative: parent of the library folder") << QByteArray("EcuPath=ecu") << "$INST/ecu";
        // The first matching line wins whichever section it is in, even ahead of [Configuration].
        QTest::newRow("first line in any section")
            << QByteArray("[A]\nEcuPath=/a\n[Configuration]\nEcuPath=/b\n") << "/a";
        // As with the XML reader, an empty first value is returned rather than a later one.
        QTest::newRow("first line empty") << QByteArray("EcuPath=\nEcuPath=/b\n") << "";
        // The UTF-8 byte-order mark is not taken as part of the first key.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                       "EcuPath=/bom\n")
                                         << "/bom";
        // A file that is not valid UTF-8 is read as 8-bit text, in which byte 0xFC gives "ü".
        QTest::newRow("8-bit file") << QByteArray("; M\xFCnchen\nEcuPath=/M\xFCnchen\n") << "/München";
        QTest::newRow("no key") << QByteArray("[Configuration]\nInterface=ENET\n") << "";
    }
    void readIni()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        const QString inst = newFolder();
        // ediabas.ini is written beside the library in the Bin folder that readEcuPathFromIni is
        // given.
        QVERIFY(TestUtil::writeFile(inst + "/Bin/ediabas.ini", content));
        QCOMPARE(EdiabasApiDetect::readEcuPathFromIni(inst + "/Bin/api64.dll"),
                 native(QString(expected).replace("$INST", inst)));
    }

    void writeEdiabasLibConfig_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expected");

        // Only the value changes. Everything else, CR LF line ends included, stays byte for byte.
        QTest::newRow("replace, CR LF kept") << QByteArray(kConfigXml) << "/new/ecu"
                                             << QByteArray(kConfigXml)
                                                    .replace("<add key=\"EcuPath\" value=\"old\" />",
                                                             "<add key=\"EcuPath\" value=\"/new/ecu\" />");
        const QByteArray noEntry =
            "<configuration>\n  <appSettings>\n    <add key=\"Interface\" value=\"ENET\"/>\n"
            "  </appSettings>\n</configuration>\n";
        // Without an entry, a new element goes right after <appSettings> on its own line, indented
        // eight spaces, using the file's LF line end. "&" is escaped as "&amp;".
        QTest::newRow("insert after appSettings, escaped")
            << noEntry << "/a&b"
            << QByteArray(noEntry).replace(
                   "<appSettings>", "<appSettings>\n        <add key=\"EcuPath\" value=\"/a&amp;b\"/>");
        const QByteArray commented =
            "<configuration>\n<appSettings>\n<!-- <add key=\"EcuPath\" value=\"/c\"/> -->\n"
            "<add key=\"EcuPath\" value=\"/d\"/>\n</appSettings>\n</configuration>\n";
        // The entry inside the comment is untouched; only the live one gets the new value.
        QTest::newRow("commented element left alone")
            << commented << "/e" << QByteArray(commented).replace("value=\"/d\"", "value=\"/e\"");
        const QByteArray onlyCommented = "<configuration><appSettings><!-- <add key=\"EcuPath\" "
                                         "value=\"/c\"/> --></appSettings></configuration>";
        // The file has no line breaks, so the inserted line uses CR LF.
        QTest::newRow("only a commented element: insert")
            << onlyCommented << "/e"
            << QByteArray(onlyCommented)
                   .replace("<appSettings>", "<appSettings>\r\n        <add key=\"EcuPath\" value=\"/e\"/>");
        const QByteArray commentedSettings = "<!-- <appSettings> -->\n<configuration>\n<appSettings>\n"
                                             "</appSettings>\n</configuration>\n";
        // The <appSettings> inside the leading comment is skipped, and the entry goes into the
        // real element.
        QTest::newRow("commented appSettings skipped")
            << commentedSettings << "/e"
            << QByteArray(commentedSettings)
                   .replace("<configuration>\n<appSettings>",
                            "<configuration>\n<appSettings>\n        <add key=\"EcuPath\" value=\"/e\"/>");
        const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<configuration>\n"
                                  "<!-- M\xFCnchen -->\n<appSettings>\n<add key=\"EcuPath\" value=\"x\"/>\n"
                                  "</appSettings>\n</configuration>\n";
        // Characters outside ASCII are written as hex character references and <, > and " are
        // escaped. The 8-bit comment bytes and the iso-8859-1 declaration stay as they were.
        QTest::newRow("8-bit file, special characters")
            << latin1 << "/data/Ecu <neu> \"ä\" 東"
            << QByteArray(latin1).replace("value=\"x\"",
                                          "value=\"/data/Ecu &lt;neu&gt; &quot;&#xE4;&quot; &#x6771;\"");
    }
    void writeEdiabasLibConfig()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);
        const QString folder = newFolder();
        const QString file = folder + "/EdiabasLib.config";
        QVERIFY(TestUtil::writeFile(file, content));
        QString error;
        // On failure, the writer's error text is shown as the test message.
        QVERIFY2(EdiabasApiDetect::writeEcuPathToEdiabasLibConfig(file, value, &error), qPrintable(error));
        QCOMPARE(TestUtil::readFile(file), expected);
        // Reading back must return what was written. The values here are absolute, so no
        // application folder is prepended.
        QCOMPARE(EdiabasApiDetect::readEcuPathFromEdiabasLibConfig(folder + "/api64.dll"), native(value));
        // Only the config remains in the folder, so the write leaves no temporary or backup file
        // behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"EdiabasLib.config"});
#ifdef KORVU_XMLLINT
        // The XPath starts at /configuration and needs that root element.
        if (content.contains("<configuration>"))
            QCOMPARE(xmllintEcuPath(file), value);
#endif
    }

    void writeFailures_data()
    {
        QTest::addColumn<bool>("ini");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("value");
        // The expected error is compared after "$FILE" is replaced by the row's file path.
        QTest::addColumn<QString>("error"); // "$FILE" stands for the file's path

        const QByteArray xml = kConfigXml;
        const QByteArray ini = "[Configuration]\r\nEcuPath=C:\\old\r\n";
        // With no <appSettings> element there is nowhere to insert, so the write fails.
        QTest::newRow("config: no appSettings")
            << false << QByteArray("<configuration>\n</configuration>\n") << "/e"
            << "EdiabasLib.config has no <appSettings> element";
        QTest::newRow("config: appSettings only in a comment")
            << false << QByteArray("<configuration><!-- <appSettings> --></configuration>") << "/e"
            << "EdiabasLib.config has no <appSettings> element";
        // Empty content means the file is not created at all.
        QTest::newRow("config: missing file") << false << QByteArray() << "/e"
                                              << "EdiabasLib.config not found: $FILE";
        QTest::newRow("ini: missing file") << true << QByteArray() << "/e"
                                           << "ediabas.ini not found: $FILE";
        const QString invalid =
            "Invalid ECU path: line breaks, control characters, \"[\" and \"]\" are not allowed";
        // Each bad value is tried against both writers. Row names percent-encode the value so
        // control characters stay out of the names.
        for (const char *bad : {"/a\nb", "/a\rb", "/a[b", "/a]b", "/a\tb"}) {
            QTest::newRow(
                qPrintable(QStringLiteral("config: %1").arg(QString(bad).toUtf8().toPercentEncoding())))
                << false << xml << QString(bad) << invalid;
            QTest::newRow(
                qPrintable(QStringLiteral("ini: %1").arg(QString(bad).toUtf8().toPercentEncoding())))
                << true << ini << QString(bad) << invalid;
        }
        // A character reference to these is no XML either.
        QTest::newRow("config: non-character")
            << false << xml << QString(QStringLiteral("/a") + QChar(0xFFFE))
            << "The ECU path holds U+FFFE at character 3, which an XML file cannot hold";
        // Positions count from 1: '/' is 1, 'ä' is 2, and the lone U+DC00 is 3, which matches the
        // message.
        QTest::newRow("config: lone surrogate")
            << false << xml << QString(QStringLiteral("/\u00e4") + QChar(0xDC00) + QStringLiteral("b"))
            << "The ECU path holds U+DC00 at character 3, which an XML file cannot hold";
        // The file holds byte 0xFC and is not valid UTF-8, so it is treated as 8-bit, and "東" has
        // no byte there.
        QTest::newRow("ini: not representable in an 8-bit file")
            << true << QByteArray("; M\xFCnchen\r\nEcuPath=/old\r\n") << "/東"
            << "The ECU path \"/東\" cannot be written in the character set of $FILE";
    }
    void writeFailures()
    {
        QFETCH(bool, ini);
        QFETCH(QByteArray, content);
        QFETCH(QString, value);
        QFETCH(QString, error);
        const QString file = newFolder() + (ini ? "/ediabas.ini" : "/EdiabasLib.config");
        if (!content.isEmpty())
            QVERIFY(TestUtil::writeFile(file, content));
        QString actual;
        const bool ok = ini ? EdiabasApiDetect::writeEcuPathToIni(file, value, &actual)
                            : EdiabasApiDetect::writeEcuPathToEdiabasLibConfig(file, value, &actual);
        QVERIFY(!ok);
        QCOMPARE(actual, QString(error).replace("$FILE", file));
        // A failed write leaves the file's bytes unchanged.
        QCOMPARE(TestUtil::readFile(file), content);
        // A failed write does not create a missing file.
        QCOMPARE(QFileInfo::exists(file), !content.isEmpty());
    }

    void writeIni_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expected");

        // Only the key's line is rewritten, as "EcuPath=value". Its indentation, spacing and
        // trailing "; x" go, while the CR LF and the 0xFC byte elsewhere stay.
        QTest::newRow("replace one line; CR LF and 8-bit bytes kept")
            << QByteArray(
                   "; M\xFCnchen\r\n[Configuration]\r\nInterface = STD:OBD\r\n  ecupath = C:\\old ; x\r\n"
                   "TraceSize=1024\r\n[TCP]\r\nPort=6801\r\n")
            << "C:\\EDIABAS\\ECU"
            << QByteArray(
                   "; M\xFCnchen\r\n[Configuration]\r\nInterface = STD:OBD\r\nEcuPath=C:\\EDIABAS\\ECU\r\n"
                   "TraceSize=1024\r\n[TCP]\r\nPort=6801\r\n");
        // Lines commented out with ';' or '#' are not replaced. The new key goes after the
        // section's last non-empty line, before the blank line.
        QTest::newRow("commented keys left; new key ends the Configuration section")
            << QByteArray("[Configuration]\n;EcuPath=/old\n# EcuPath=/x\nInterface=ENET\n\n[TCP]\nPort=1\n")
            << "/new"
            << QByteArray(
                   "[Configuration]\n;EcuPath=/old\n# EcuPath=/x\nInterface=ENET\nEcuPath=/new\n\n[TCP]\n"
                   "Port=1\n");
        QTest::newRow("into Configuration, not the last section")
            << QByteArray("[Configuration]\r\nInterface=STD:OBD\r\n[TCP]\r\nPort=6801\r\n") << "/new"
            << QByteArray("[Configuration]\r\nInterface=STD:OBD\r\nEcuPath=/new\r\n[TCP]\r\nPort=6801\r\n");
        // The section name matches in any letter case and with blanks inside the brackets. In an
        // empty section, the key goes right after the header.
        QTest::newRow("section name in any case, empty section")
            << QByteArray("[TCP]\nPort=1\n[ configuration ]\n\n[XYZ]\n") << "/n"
            << QByteArray("[TCP]\nPort=1\n[ configuration ]\nEcuPath=/n\n\n[XYZ]\n");
        // The missing final line end is added before the new key, and the key gets a line end of
        // its own, taken from the file's LF style.
        QTest::newRow("Configuration is the last section, no final line end")
            << QByteArray("[Configuration]\nInterface=ENET") << "/n"
            << QByteArray("[Configuration]\nInterface=ENET\nEcuPath=/n\n");
        // With no line end to copy, CR LF is used.
        QTest::newRow("no sections: appended")
            << QByteArray("Interface=ENET") << "/n" << QByteArray("Interface=ENET\r\nEcuPath=/n\r\n");
        // Without [Configuration], the key goes at top level, before the first section header.
        QTest::newRow("no Configuration section: top-level key")
            << QByteArray("Interface=ENET\n[TCP]\nPort=1\n") << "/n"
            << QByteArray("Interface=ENET\nEcuPath=/n\n[TCP]\nPort=1\n");
        QTest::newRow("empty file") << QByteArray("") << "/n" << QByteArray("EcuPath=/n\r\n");
        // A byte-order mark makes the file UTF-8, so "ö" is written as the two bytes C3 B6.
        QTest::newRow("byte-order mark: UTF-8 value")
            << QByteArray("\xEF\xBB\xBF[Configuration]\nEcuPath=/old\n") << "/nöu"
            << QByteArray("\xEF\xBB\xBF[Configuration]\nEcuPath=/n\xC3\xB6u\n");
        QTest::newRow("UTF-8 file: UTF-8 value") << QByteArray("; Grüße\nEcuPath=/old\n") << "/nöu"
                                                 << QByteArray("; Grüße\nEcuPath=/n\xC3\xB6u\n");
        QTest::newRow("8-bit file: 8-bit value") << QByteArray("; M\xFCnchen\nEcuPath=/old\n") << "/München"
                                                 << QByteArray("; M\xFCnchen\nEcuPath=/M\xFCnchen\n");
    }
    void writeIni()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);
        const QString folder = newFolder();
        const QString file = folder + "/Bin/ediabas.ini";
        QVERIFY(TestUtil::writeFile(file, content));
        QString error;
        QVERIFY2(EdiabasApiDetect::writeEcuPathToIni(file, value, &error), qPrintable(error));
        QCOMPARE(TestUtil::readFile(file), expected);
        // Relative values resolve against the install folder. "C:\EDIABAS\ECU" is absolute only on
        // Windows, so elsewhere that row skips this check.
        if (QDir::isAbsolutePath(value))
            QCOMPARE(EdiabasApiDetect::readEcuPathFromIni(folder + "/Bin/api64.dll"), native(value));
    }

    // Which file the write for the mapped library goes to.
    void writeForLoadedLibrary_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("company");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("written"); // file that must change, or "" for a failure
        // The library's description "EdiabasLib" with no company sends the write to
        // EdiabasLib.config, even when ediabas.ini exists.
        QTest::newRow("EdiabasLib with its config")
            << "EdiabasLib"
            << "" << QStringList{"EdiabasLib.config", "ediabas.ini"} << "EdiabasLib.config";
        // Without its config, an EdiabasLib library falls back to ediabas.ini.
        QTest::newRow("EdiabasLib without config") << "EdiabasLib"
                                                   << "" << QStringList{"ediabas.ini"} << "ediabas.ini";
        // With neither file the write fails, and the error names the missing ediabas.ini.
        QTest::newRow("EdiabasLib with neither") << "EdiabasLib"
                                                 << "" << QStringList{} << "";
        // A company of "BMW AG" makes the write skip EdiabasLib.config and go to ediabas.ini.
        QTest::newRow("BMW ignores EdiabasLib.config")
            << "EDIABAS"
            << "BMW AG" << QStringList{"EdiabasLib.config", "ediabas.ini"} << "ediabas.ini";
        // An unrecognised description also leads to ediabas.ini.
        QTest::newRow("unknown kind")
            << "API"
            << "Example" << QStringList{"EdiabasLib.config", "ediabas.ini"} << "ediabas.ini";
    }
    void writeForLoadedLibrary()
    {
        QFETCH(QString, description);
        QFETCH(QString, company);
        QFETCH(QStringList, files);
        QFETCH(QString, written);

        const QString folder = newFolder();
        const QString dll = folder + "/api64.dll";
        // The library is a built PE image whose version block carries the row's company and
        // description. These are what decide the target file.
        QVERIFY(TestUtil::writeFile(dll, PeBuilder::image(PeBuilder::versionBlock(
                                             PeBuilder::simpleVersion(1, 0, company, description, "", "")))));
        QHash<QString, QByteArray> before;
        for (const QString &f : files) {
            // The starting contents are kept, so the check after the write can tell exactly which
            // file changed.
            before[f] = f == "ediabas.ini" ? QByteArray("[Configuration]\r\nEcuPath=/old\r\n")
                                           : QByteArray(kConfigXml);
            QVERIFY(TestUtil::writeFile(folder + '/' + f, before[f]));
        }
        // writeEcuPathForLoadedDll finds the library through this record. cleanup removes it again
        // after the row.
        ModuleRecord::noteLoaded(EdiabasLoader::moduleName, dll);

        QString error;
        const bool ok = EdiabasApiDetect::writeEcuPathForLoadedDll("/new/ecu", &error);
        QCOMPARE(ok, !written.isEmpty());
        if (!ok) {
            // The error path uses '/' separators, matching the folder built from the temporary
            // directory.
            QCOMPARE(error, QStringLiteral("ediabas.ini not found: %1/ediabas.ini").arg(folder));
            return;
        }
        for (const QString &f : files)
            QCOMPARE(TestUtil::readFile(folder + '/' + f) != before[f], f == written);
        // After the write, reading for the loaded library returns the new value from the file that
        // was chosen.
        QCOMPARE(EdiabasApiDetect::readEcuPathForLoadedDll(), native("/new/ecu"));
    }
};

// Runs the tests under a QCoreApplication without a GUI, which the applicationDirPath checks need.
QTEST_GUILESS_MAIN(TestEdiabasApiDetect)
#include "tst_ediabasapidetect.moc"
