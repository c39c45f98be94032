// The chat's pure parts and its dialog: tool definitions and classes, argument reading, the
// markdown renderer, tool bubbles, the welcome text and the "AI Chat Settings" dialog.
#include "aichat/aichatpanel.h"
#include "asnobody.h"
#include "base/appsettings.h"
#include "testutil.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// The exact markup the renderer puts around inline code. The markdown rows compare whole strings,
// so a change to the renderer's styles must be made here as well.
const QString kCode = QStringLiteral(
    "<code style=\"background:#2d2d30; padding:1px 4px; border-radius:3px; font-family:monospace;\">");
// The markup that opens a fenced code block.
const QString kPre = QStringLiteral("<pre style=\"background:#1e1e1e; border:1px solid #3c3c3c; padding:6px; "
                                    "border-radius:4px; overflow-x:auto; font-family:monospace; font-size:10pt;\">");
const QString kTable = QStringLiteral("<table style=\"border-collapse:collapse; margin:6px 0; width:100%;\">");

// Header cell markup, centred. In the table row below, the ":--" and "--:" markers of the
// delimiter row leave this alignment unchanged.
QString th(const QString &cell)
{
    return QStringLiteral("<th style=\"border:1px solid #3c3c3c; padding:4px 8px; background:#2d2d30; "
                          "text-align:center;\">%1</th>")
        .arg(cell);
}

// Body cell markup, aligned left.
QString td(const QString &cell)
{
    return QStringLiteral("<td style=\"border:1px solid #3c3c3c; padding:4px 8px; background:#1e1e1e; "
                          "text-align:left;\">%1</td>")
        .arg(cell);
}

// The wrapper used for headings and list items, with the style first.
QString span(const QString &style, const QString &text)
{
    return QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text);
}

} // namespace

class TestAIChatRendering : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;

    // Waits only for a provider to be chosen, not for a model list, since init points Ollama at a
    // port where nothing listens.
    std::unique_ptr<AIChatPanel> openPanel()
    {
        auto panel = std::make_unique<AIChatPanel>();
        panel->show();
        (void)QTest::qWaitFor([&] { return !panel->currentProviderId().isEmpty(); }, 10000);
        return panel;
    }
    // Opens the settings dialog, hands it to work, and closes it if work did not.
    static void withDialog(AIChatPanel &panel, const std::function<void(QDialog &)> &work)
    {
        // The timer is queued before the click. The click opens the modal dialog, whose own event
        // loop runs the timer, and the timer waits up to 5 s for the dialog to become the active
        // modal widget. Rejecting a dialog that work left open ends that loop, so click() returns
        // and the test goes on.
        QTimer::singleShot(0, &panel, [&] {
            (void)QTest::qWaitFor([] { return qobject_cast<QDialog *>(QApplication::activeModalWidget()); }, 5000);
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            work(*dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
        panel.findChild<QPushButton *>("settingsButton")->click();
    }
    // Clicks OK on the first button box found in the dialog.
    static void clickOk(QDialog &dialog)
    {
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    }
    // An empty name gives the path of the config folder itself, as dialogWriteFails uses it.
    QString configFile(const QString &name) const { return m_dir->filePath("config/" + name); }
    // A prompt of exactly bytes UTF-8 bytes: short lines (cheap to lay out) of unit, then tail.
    static QString promptOfBytes(qint64 bytes, const QString &unit, const QString &tail = QString())
    {
        // Each line is 40 units plus a line feed: 41 bytes for "a", 81 for "ä".
        const QByteArray line = unit.repeated(40).toUtf8() + '\n';
        QByteArray text;
        qint64 room = bytes - tail.toUtf8().size();
        // Whole lines are added while they fit, and the rest is filled with one-byte "x", so the
        // total is always exact. For 100 bytes of "a", two lines take 82 bytes and 18 "x" follow.
        while (room >= line.size()) {
            text += line;
            room -= line.size();
        }
        return QString::fromUtf8(text + QByteArray(room, 'x')) + tail;
    }

private slots:
    // The display name is what the welcome text repeats as "Korvu 2.0".
    void initTestCase() { QGuiApplication::setApplicationDisplayName("Korvu 2.0"); }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        AppSettings::instance().setFileName(m_dir->filePath("korvu.ini"));
        AppSettings::instance().setValue("ai", "ollamaUrl", "http://127.0.0.1:9"); // nothing there
    }

    void toolDefinitions()
    {
        const QJsonArray tools = AIChatPanel::buildToolDefinitions();
        QStringList names;
        for (const QJsonValue &v : tools)
            names << v.toObject().value("name").toString();
        // The order matters because the indices below depend on it: 3 is searchTable, 9 execJob,
        // 11 clearFaultCodes, 12 getApiState and 14 getCustomJobs.
        QCOMPARE(names, (QStringList{"listJobs", "listTables", "readTable", "searchTable", "getJobDescription",
                                     "getAllJobDescriptions", "searchJobDescriptions", "readEcuDescription",
                                     "getJobDef", "execJob", "readFaultCodes", "clearFaultCodes", "getApiState",
                                     "setConfig", "getCustomJobs", "addCustomJob", "deleteCustomJob", "getSession",
                                     "listSessions", "getSessionById"}));
        const QJsonObject search = tools[3].toObject().value("parameters").toObject();
        QCOMPARE(search.value("type").toString(), QStringLiteral("object"));
        QCOMPARE(search.value("required").toArray(), (QJsonArray{"ecu", "tableName", "keyword"}));
        QCOMPARE(search.value("properties").toObject().value("maxRows").toObject(),
                 (QJsonObject{{"type", "integer"}, {"description", "Max rows to return (default 50)"}}));
        const QJsonObject state = tools[12].toObject().value("parameters").toObject();
        // A tool without parameters still gets an object schema, with empty properties and an
        // empty required list.
        QCOMPARE(state, (QJsonObject{{"type", "object"}, {"properties", QJsonObject()}, {"required", QJsonArray()}}));
        QCOMPARE(tools[14].toObject().value("parameters").toObject().value("required").toArray(), QJsonArray());
        // execJob's params argument is typed as an object.
        QCOMPARE(tools[9].toObject().value("parameters").toObject().value("properties").toObject().value("params")
                     .toObject().value("type").toString(),
                 QStringLiteral("object"));
        QCOMPARE(tools[11].toObject().value("description").toString(),
                 QStringLiteral("Clear stored fault codes (FS_LOESCHEN). Requires live vehicle connection. WARNING: "
                                "destructive — only call when the user explicitly asks to clear faults."));
        // Class 1 covers running jobs, starting and ending the API, and the fault-code tools.
        // Class 2 covers the tools that change configuration or custom jobs. Names outside the
        // definitions, such as apiInit and applyConfig, are classified too.
        for (const char *n : {"execJob", "apiInit", "apiEnd", "readFaultCodes", "clearFaultCodes"})
            QCOMPARE(AIChatPanel::toolPermissionClass(n), 1);
        for (const char *n : {"setConfig", "addCustomJob", "deleteCustomJob", "applyConfig"})
            QCOMPARE(AIChatPanel::toolPermissionClass(n), 2);
        // Every other name gets 0. The match is case-sensitive, so "ExecJob" gets 0, as does the
        // empty name.
        for (const char *n : {"listJobs", "getCustomJobs", "ExecJob", ""})
            QCOMPARE(AIChatPanel::toolPermissionClass(n), 0);
    }

    // An integer value or a trimmed integer string is taken, negatives included. Absent,
    // fractional, out of int range (1e12), boolean, null and non-numeric values all give the
    // default of 50.
    void argInt_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 50;
        QTest::newRow("25") << QJsonValue(25) << 25;
        QTest::newRow("-3") << QJsonValue(-3) << -3;
        QTest::newRow("\" 25 \"") << QJsonValue(" 25 ") << 25;
        QTest::newRow("\"abc\"") << QJsonValue("abc") << 50;
        QTest::newRow("\"12.5\"") << QJsonValue("12.5") << 50;
        QTest::newRow("12.5") << QJsonValue(12.5) << 50;
        QTest::newRow("1e12") << QJsonValue(1e12) << 50;
        QTest::newRow("true") << QJsonValue(true) << 50;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << 50;
    }
    void argInt()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, expected);
        QJsonObject args;
        if (!value.isUndefined())
            args.insert("maxRows", value);
        QCOMPARE(AIChatPanel::argInt(args, "maxRows", 50), expected);
    }

    // Strings are trimmed and compared without regard to case: "no", "off" and "0" give false,
    // "yes" and "on" give true. Any other string, any number (even 0) and null give the default.
    void argBool_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<bool>("expected");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << true << true;
        QTest::newRow("false") << QJsonValue(false) << true << false;
        QTest::newRow("\"No\"") << QJsonValue("No") << true << false;
        QTest::newRow("\" off \"") << QJsonValue(" off ") << true << false;
        QTest::newRow("\"0\"") << QJsonValue("0") << true << false;
        QTest::newRow("\"maybe\"") << QJsonValue("maybe") << true << true;
        QTest::newRow("number 0") << QJsonValue(0) << true << true;
        QTest::newRow("\" YES \"") << QJsonValue(" YES ") << false << true;
        QTest::newRow("\"on\"") << QJsonValue("on") << false << true;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << false;
    }
    void argBool()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, defaultValue);
        QFETCH(bool, expected);
        QJsonObject args;
        if (!value.isUndefined())
            args.insert("detailed", value);
        QCOMPARE(AIChatPanel::argBool(args, "detailed", defaultValue), expected);
    }

    void markdown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        const QString bullet = QStringLiteral("margin-left:12px; display:block;");
        // Only the lower-case forms "<br>", "<br/>" and "<br />" pass through, all as "<br>".
        // "<BR>" and any other markup is escaped like ordinary text.
        QTest::newRow("br joins two lines") << "one<br>two" << "one<br>two";
        QTest::newRow("br forms") << "a<br/>b<br />c" << "a<br>b<br>c";
        QTest::newRow("BR in capitals stays text") << "a<BR>b" << "a&lt;BR&gt;b";
        QTest::newRow("escaped") << "a < b & \"c\"" << "a &lt; b &amp; &quot;c&quot;";
        // Each line feed becomes "<br>", so an empty line gives two of them.
        QTest::newRow("empty line") << "a\n\nb" << "a<br><br>b";
        // A heading needs a space after its hashes. One, two and three hashes give 16, 15 and 14
        // pt.
        QTest::newRow("heading 2") << "## Title" << span("font-size:15pt; font-weight:bold;", "Title");
        QTest::newRow("heading 3 and 1") << "### A\n# B"
                                         << span("font-size:14pt; font-weight:bold;", "A") + "<br>" +
                                                span("font-size:16pt; font-weight:bold;", "B");
        QTest::newRow("no space, no heading") << "##Title" << "##Title";
        QTest::newRow("bold and italic") << "**bold** and *it*" << "<b>bold</b> and <i>it</i>";
        QTest::newRow("bold before italic") << "***x***" << "<b><i>x</b></i>";
        // Inside inline code the text is escaped but not formatted.
        QTest::newRow("inline code") << "run `a<b`" << "run " + kCode + "a&lt;b</code>";
        // A "- " or "* " line, even an indented one, becomes a bullet span. A numbered line keeps
        // its number in place of the bullet.
        QTest::newRow("bullet with code") << "- run `IDENT` *now*"
                                          << span(bullet, "• run " + kCode + "IDENT</code> *now*");
        QTest::newRow("bullet star") << "  * **x**" << span(bullet, "• <b>x</b>");
        QTest::newRow("numbered") << "12. **Step** two" << span(bullet, "12. <b>Step</b> two");
        // A table is a run of lines starting with "|". The first is the header and the delimiter
        // row is dropped. The first line not starting with a bar ends the table and is rendered as
        // text after it. No "<br>" appears on either side of the table.
        QTest::newRow("table") << "| A | B |\n|:--|--:|\n| 1 | **2** |\nx | `y`"
                               << kTable + "<tr>" + th("A") + th("B") + "</tr><tr>" + td("1") + td("<b>2</b>") +
                                      "</tr></table>x | " + kCode + "y</code>";
        // A line of dashes only, between rows, is dropped like a delimiter row. An empty cell
        // gives an empty td.
        QTest::newRow("table, dashes between lines dropped")
            << "Intro\n| A | B |\n----------\n| 1 | |\nEnd"
            << "Intro" + kTable + "<tr>" + th("A") + th("B") + "</tr><tr>" + td("1") + td("") + "</tr></table>End";
        // The fence's language tag is dropped. Inside the fence the text is escaped, line feeds
        // and indentation are kept, and no markdown is applied. An unclosed fence runs to the end
        // of the text.
        QTest::newRow("fence between lines") << "Before\n```cpp\nint a<b;\n  **x**\n```\nAfter"
                                             << "Before" + kPre + "int a&lt;b;\n  **x**</pre>After";
        QTest::newRow("unclosed fence") << "```\nx\n\ny" << kPre + "x\n\ny</pre>";
    }
    void markdown()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(AIChatPanel::markdownToHtml(text), html);
    }

    // Bubbles: a long result shortened for display; the answer's markdown as HTML.
    void bubbles()
    {
        auto panel = openPanel();
        auto *view = panel->findChild<QTextEdit *>("chatView");
        // {"d":"…"} around 592 characters is 600 characters of compact JSON: six before the value
        // and two after it.
        const QJsonObject result{{"d", QString(592, QLatin1Char('r'))}};
        const QString full = QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact));
        QCOMPARE(full.size(), 600);
        panel->appendToolCall("readTable", {{"ecu", "<MSD80>"}}, result);
        const QString shown = view->toPlainText();
        // Arguments are shown as compact JSON, and "<MSD80>" is still readable in the plain text.
        // The result is cut to its first 500 characters followed by "...".
        QVERIFY(shown.contains("Tool: readTable({\"ecu\":\"<MSD80>\"})\n" + full.left(500) + "..."));
        QVERIFY(!shown.contains(full.left(501)));
        panel->appendMessage("assistant", "**Done**");
        panel->appendMessage("user", "<b>x</b>\nline");
        panel->appendMessage("error", "bad");
        const QString html = view->toHtml();
        // A user message is shown as typed, with no markdown applied. Each speaker label follows
        // the closing bracket of the line's prefix.
        QVERIFY(view->toPlainText().contains("] You: <b>x</b>\nline"));
        QVERIFY(view->toPlainText().contains("] Error: bad"));
        QVERIFY(view->toPlainText().contains("] AI: Done"));
        // In the view's HTML, the answer's bold markdown appears as weight 700, not as asterisks.
        QVERIFY(html.contains("font-weight:700;\">Done")); // bold came through as markup
    }

    // How much of a message the transcript shows, for every shape of text: a prefix bounded by
    // characters, lines (line feeds, CR LF, separators, "<br>" forms), runs without a blank or of
    // blanks, and the bars of table rows (not those in prose), never half a character.
    void shownLength_data()
    {
        // Each row pairs a text with the number of its UTF-16 units the transcript shows. The
        // formulas use the panel's bounds for characters, lines, runs and table bars.
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("shown");
        const int chars = AIChatPanel::kShownMessageChars;
        const int lines = AIChatPanel::kShownMessageLines;
        const int run = AIChatPanel::kShownRunChars;
        const int mib = 1024 * 1024;
        QString words;
        while (words.size() < mib)
            words += QStringLiteral("word ");
        QString crlf;
        for (int i = 0; i < lines + 5; ++i)
            crlf += QStringLiteral("a\r\n");
        QString longWords;
        while (longWords.size() < mib)
            longWords += QString(run, QLatin1Char('x')) + QLatin1Char(' ');
        const QString smile = QStringLiteral("\U0001F600");
        // Under every bound, the whole text of 12 characters is shown.
        QTest::newRow("short") << QStringLiteral("Fine.\nThanks") << qsizetype(12);
        QTest::newRow("words") << words << qsizetype(chars);
        // A run of blanks or tabs is cut at the run bound, just like a run without blanks.
        QTest::newRow("blanks") << QString(mib, QLatin1Char(' ')) << qsizetype(run);
        QTest::newRow("tabs") << QString(mib, QLatin1Char('\t')) << qsizetype(run);
        // Each "  \n" is three units. The cut falls after lines - 1 breaks and keeps the next
        // line's two blanks but not its line feed: with 50 lines, 3*49+2 = 149.
        QTest::newRow("blank lines") << QStringLiteral("  \n").repeated(mib / 3)
                                     << qsizetype(3 * (lines - 1) + 2);
        // At most lines - 1 breaks are shown: the cut comes just before the break that would go
        // past the bound.
        QTest::newRow("line feeds") << QString(mib, QLatin1Char('\n')) << qsizetype(lines - 1);
        QTest::newRow("carriage returns") << QString(mib, QLatin1Char('\r')) << qsizetype(lines - 1);
        // CR LF counts as one break. Each "a\r\n" is three units, and after lines - 1 of them the
        // next "a" is kept, giving 3*(lines-1)+1. The text has five lines more than the bound, so
        // it is cut.
        QTest::newRow("CR LF lines") << crlf << qsizetype(3 * (lines - 1) + 1);
        QTest::newRow("line separators") << QString(mib, QChar::LineSeparator) << qsizetype(lines - 1);
        QTest::newRow("paragraph separators")
            << QString(mib, QChar::ParagraphSeparator) << qsizetype(lines - 1);
        // Each "<br>" form counts as one break and is cut before the lines-th one, so four, five
        // or six units per break are shown.
        QTest::newRow("br tags") << QStringLiteral("<br>").repeated(mib / 4) << qsizetype(4 * (lines - 1));
        QTest::newRow("br/ tags") << QStringLiteral("<br/>").repeated(mib / 5) << qsizetype(5 * (lines - 1));
        QTest::newRow("br / tags") << QStringLiteral("<br />").repeated(mib / 6)
                                   << qsizetype(6 * (lines - 1));
        QTest::newRow("one long word") << QString(mib, QLatin1Char('x')) << qsizetype(run);
        // Words exactly as long as the run bound do not trip it, so only the character bound
        // applies.
        QTest::newRow("long words below the run") << longWords << qsizetype(chars);
        QString beforeCut = QStringLiteral("abc ").repeated(chars / 4);
        beforeCut.truncate(chars - 1);
        // beforeCut has chars - 1 units, so the emoji's surrogate pair straddles the character
        // cut. The cut moves back before the pair rather than keeping half of it.
        QTest::newRow("pair at the character cut")
            << beforeCut + smile + QStringLiteral("tail") << qsizetype(chars - 1);
        // The same happens at the run bound: run - 1 "x" followed by the pair shows only the "x".
        QTest::newRow("pair at the run cut")
            << QString(run - 1, QLatin1Char('x')) + smile << qsizetype(run - 1);
        // Each "| a " is one bar in four units. The cut falls just before bar kShownTableBars + 1.
        QTest::newRow("table bars") << QStringLiteral("| a ").repeated(mib / 4)
                                    << qsizetype(4 * AIChatPanel::kShownTableBars);
        const int bar = AIChatPanel::kShownTableBars; // the first bar not shown is bar + 1
        // Bars are counted across rows. Each row has three bars in ten units, so a bound of 100
        // would give 33 whole rows (330 units) plus one more "| a " (4 units): 334.
        QTest::newRow("table rows") << QStringLiteral("| a | b |\n").repeated(mib / 10)
                                    << qsizetype(10 * (bar / 3) + 4 * (bar % 3));
        // Bars inside prose, rather than at the start of a row, are not counted, so only the
        // character bound applies.
        QTest::newRow("bars in prose") << QStringLiteral("a | b ").repeated(mib / 6) << qsizetype(chars);
        // A text with exactly lines - 1 breaks is within the bounds and is shown whole.
        QTest::newRow("exactly the lines") << QString(lines - 1, QLatin1Char('\n')) << qsizetype(lines - 1);
    }

    void shownLength()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, shown);
        QCOMPARE(AIChatPanel::shownLength(text), shown);
    }

    // A 15 MiB answer of any shape puts no more into the view than its bounds allow: the amount
    // converted and laid out is that of the shown part, whatever the length of the whole; the
    // history and the copy keep it whole.
    void largeAnswerShapes_data()
    {
        // Each unit is repeated to about 15 Mi characters, one shape for each kind of bound.
        QTest::addColumn<QString>("unit");
        QTest::newRow("blanks") << QStringLiteral(" ");
        QTest::newRow("line feeds") << QStringLiteral("\n");
        QTest::newRow("words") << QStringLiteral("word ");
        QTest::newRow("one word") << QStringLiteral("x");
        QTest::newRow("br tags") << QStringLiteral("<br>");
        QTest::newRow("bullets") << QStringLiteral("- item\n");
        QTest::newRow("table rows") << QStringLiteral("| a | b |\n");
        QTest::newRow("wide table") << QStringLiteral("| a ");
    }

    void largeAnswerShapes()
    {
        QFETCH(QString, unit);
        // Integer division leaves the text at or just under 15 Mi characters, e.g. "word "
        // repeated 3,145,728 times.
        const QString text = unit.repeated(15 * 1024 * 1024 / unit.size());
        auto panel = openPanel();
        auto *view = panel->findChild<QTextEdit *>("chatView");
        panel->appendMessage("assistant", text);
        const qsizetype shown = AIChatPanel::shownLength(text);
        QVERIFY(shown < text.size());
        const QString plain = view->toPlainText();
        // The notice gives the shown and total counts in UTF-16 units, the same measure
        // shownLength uses.
        QVERIFY2(plain.contains(QStringLiteral("Shortened in this view: %1 of %2 characters shown")
                                    .arg(shown)
                                    .arg(text.size())),
                 qPrintable(plain.right(300)));
        // What was laid out: a bounded number of characters and of lines.
        QVERIFY2(view->document()->characterCount() < AIChatPanel::kShownMessageChars + 4096,
                 qPrintable(QString::number(view->document()->characterCount())));
        // The margins of 4096 characters and 20 line breaks leave room for the welcome text and
        // the notice beside the shown part.
        const qsizetype lineBreaks = plain.count(QLatin1Char('\n')) + plain.count(QChar::LineSeparator);
        QVERIFY2(lineBreaks <= AIChatPanel::kShownMessageLines + 20, qPrintable(QString::number(lineBreaks)));
        // The shortened message is kept whole, apart from what the view shows.
        QCOMPARE(panel->lastShortenedMessage(), text);
    }

    // The mcp "enabled" setting picks the closing line. Absent or false gives the tip on enabling
    // the server; true gives the note that the server is available.
    void welcome_data()
    {
        QTest::addColumn<QVariant>("enabled");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << QVariant()
                                << "Tip: Korvu 2.0 can also expose an MCP server so external AI clients (Claude "
                                   "Desktop, Cursor) can drive it using your own AI subscription instead of an API "
                                   "key. Enable it in Tools → Settings → Service.";
        QTest::newRow("false") << QVariant(false) << "Enable it in Tools → Settings → Service.";
        QTest::newRow("true") << QVariant(true)
                              << "MCP server is also available at http://127.0.0.1:13721/mcp — connect Claude "
                                 "Desktop, Cursor, or Claude Code to use your own AI subscription instead of an API "
                                 "key. See docs/mcp-clients.md for setup.";
    }
    void welcome()
    {
        QFETCH(QVariant, enabled);
        QFETCH(QString, expected);
        // An invalid QVariant writes no setting, so the absent row tests a missing key.
        if (enabled.isValid())
            AppSettings::instance().setValue("mcp", "enabled", enabled);
        // The welcome is in the transcript from construction, before any show or event loop.
        AIChatPanel panel;
        const QString text = panel.findChild<QTextEdit *>("chatView")->toPlainText();
        QVERIFY2(text.startsWith("Welcome to Korvu 2.0 AI chat. Ask about ECU data, jobs, fault codes, etc.\n"), qPrintable(text));
        QVERIFY2(text.endsWith(expected), qPrintable(text));
    }

    // The columns are the prompt file set in settings ("" for none; "-" for none plus the default
    // file removed), the choice the combo must show, and the editor's text.
    void dialogChoice_data()
    {
        QTest::addColumn<QString>("inUse");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("editor");
        QTest::newRow("default") << "" << "Default" << "default text";
        QTest::newRow("compact") << "config/ai_system_prompt_compact.txt" << "Compact (~2K)" << "compact text";
        QTest::newRow("custom in use") << "config/ai_system_prompt_custom.txt" << "Custom text" << "custom text";
        // A file matching no choice shows as "Custom text" with its own text, its budget phrase
        // rewritten to the maxToolCalls value of 9 set below.
        QTest::newRow("a file of no choice") << "config/mine.txt" << "Custom text" << "mine, Maximum 9 tool calls";
        // With the default file gone, the editor shows the built-in prompt.
        QTest::newRow("default file missing") << "-" << "Default"
                                              << "You are an automotive diagnostic AI assistant for Korvu. Use the "
                                                 "tools to answer user questions about ECU data. Be concise and "
                                                 "technical.";
    }
    void dialogChoice()
    {
        QFETCH(QString, inUse);
        QFETCH(QString, choice);
        QFETCH(QString, editor);
        // All four files exist first, so only the setting decides which one is in use.
        QVERIFY(TestUtil::writeFile(configFile("ai_system_prompt.txt"), "default text"));
        QVERIFY(TestUtil::writeFile(configFile("ai_system_prompt_compact.txt"), "compact text"));
        QVERIFY(TestUtil::writeFile(configFile("ai_system_prompt_custom.txt"), "custom text"));
        QVERIFY(TestUtil::writeFile(configFile("mine.txt"), "mine, Maximum 4 tool calls"));
        AppSettings::instance().setValue("ai", "maxToolCalls", 9);
        if (inUse == QLatin1String("-")) {
            QVERIFY(QFile::remove(configFile("ai_system_prompt.txt")));
            inUse.clear();
        }
        if (!inUse.isEmpty())
            AppSettings::instance().setValue("ai", "systemPromptFile", inUse);
        auto panel = openPanel();
        QString seen, text, afterCompact, afterCustom;
        int calls = 0;
        withDialog(*panel, [&](QDialog &d) {
            auto *box = d.findChild<QComboBox *>("promptCombo");
            seen = box->currentText();
            text = d.findChild<QTextEdit *>("promptEdit")->toPlainText();
            calls = d.findChild<QSpinBox *>("maxToolCallsSpin")->value();
            QCOMPARE(d.windowTitle(), QStringLiteral("AI Chat Settings"));
            // Index 1, the compact choice, loads its file into the editor.
            box->setCurrentIndex(1);
            afterCompact = d.findChild<QTextEdit *>("promptEdit")->toPlainText();
            box->setCurrentIndex(3);
            afterCustom = d.findChild<QTextEdit *>("promptEdit")->toPlainText();
        });
        QCOMPARE(seen, choice);
        QCOMPARE(text, editor);
        QCOMPARE(calls, 9);
        QCOMPARE(afterCompact, QStringLiteral("compact text"));
        QCOMPARE(afterCustom, QStringLiteral("compact text")); // "Custom text" keeps the editor
        // Cancel changed nothing.
        QCOMPARE(AppSettings::instance().value("ai", "systemPromptFile", "").toString(), inUse);
        // The row that removed the default file has no default file left to compare.
        if (QTest::currentDataTag() != QLatin1String("default file missing"))
            QCOMPARE(TestUtil::readFile(configFile("ai_system_prompt.txt")), QByteArray("default text"));
    }

    // OK writes the chosen file and the panel takes the prompt, budget phrase rewritten.
    void dialogOk()
    {
        AppSettings::instance().setValue("ai", "systemPromptFile", "config/ai_system_prompt_custom.txt");
        QVERIFY(TestUtil::writeFile(configFile("ai_system_prompt.txt"), "default text"));
        auto panel = openPanel();
        withDialog(*panel, [&](QDialog &d) {
            QCOMPARE(d.findChild<QComboBox *>("promptCombo")->currentText(), QStringLiteral("Custom text"));
            // The file gets the text as typed, still "Maximum 4", while the prompt in use has the
            // phrase rewritten to the new value of 7.
            d.findChild<QTextEdit *>("promptEdit")->setPlainText("Mine. Maximum 4 tool calls. äö");
            d.findChild<QSpinBox *>("maxToolCallsSpin")->setValue(7);
            clickOk(d);
        });
        QCOMPARE(QString::fromUtf8(TestUtil::readFile(configFile("ai_system_prompt_custom.txt"))),
                 QStringLiteral("Mine. Maximum 4 tool calls. äö"));
        // Only the chosen custom file is written. The default file keeps its text.
        QCOMPARE(TestUtil::readFile(configFile("ai_system_prompt.txt")), QByteArray("default text"));
        QCOMPARE(AppSettings::instance().value("ai", "maxToolCalls", 0).toInt(), 7);
        QCOMPARE(panel->systemPrompt(), QStringLiteral("Mine. Maximum 7 tool calls. äö"));
        QCOMPARE(panel->findChild<QLabel *>("statusLabel")->text(), QStringLiteral("System prompt updated."));
        QCOMPARE(AIChatPanel::kMaxToolSteps, 6); // the budget phrase is no loop limit
    }

    // OK never writes a prompt larger than the panel reads (it would keep the built-in one): the
    // reason shows in the dialog and nothing changes. The limit counts UTF-8 bytes.
    void dialogPromptLimit_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("saved");
        const qint64 cap = AIChatPanel::kMaxConfigBytes;
        // One byte over kMaxConfigBytes, in one-byte characters, is refused.
        QTest::newRow("one byte past") << promptOfBytes(cap + 1, "a") << false;
        // Exactly kMaxConfigBytes, with the last three bytes taken by "€", is saved, so the limit
        // is inclusive.
        QTest::newRow("at the limit, ending in a character of 3 bytes")
            << promptOfBytes(cap, "a", "€") << true;
        // Two-byte "ä" puts the text one byte over the limit, while its character count is only
        // about half of it.
        QTest::newRow("past in bytes, not in characters") << promptOfBytes(cap + 1, "ä") << false;
        QTest::newRow("1100 KiB") << promptOfBytes(1100 * 1024, "é") << false;
    }
    void dialogPromptLimit()
    {
        QFETCH(QString, prompt);
        QFETCH(bool, saved);
        AppSettings::instance().setValue("ai", "systemPromptFile", "config/ai_system_prompt_custom.txt");
        QVERIFY(TestUtil::writeFile(configFile("ai_system_prompt_custom.txt"), "custom text"));
        auto panel = openPanel();
        QString error;
        bool stillOpen = false;
        withDialog(*panel, [&](QDialog &d) {
            d.findChild<QTextEdit *>("promptEdit")->setPlainText(prompt);
            // The spin value is set as well, so a refused OK can be seen to store no maxToolCalls
            // either.
            d.findChild<QSpinBox *>("maxToolCallsSpin")->setValue(7);
            clickOk(d);
            stillOpen = d.isVisible();
            // isVisibleTo tells whether the label would show inside the dialog, whatever the
            // dialog's own state.
            auto *label = d.findChild<QLabel *>("promptErrorLabel");
            error = label->isVisibleTo(&d) ? label->text() : QString();
        });
        const QString status = panel->findChild<QLabel *>("statusLabel")->text();
        // On success, OK closes the dialog, the file holds the exact bytes and the panel uses the
        // text.
        if (saved) {
            QVERIFY(!stillOpen);
            QVERIFY(TestUtil::readFile(configFile("ai_system_prompt_custom.txt")) == prompt.toUtf8());
            QVERIFY(panel->systemPrompt() == prompt);
            QCOMPARE(status, QStringLiteral("System prompt updated."));
            return;
        }
        // On refusal the dialog stays open with both byte counts in its message. withDialog then
        // rejects it, and the file, prompt, setting and status are as before.
        QVERIFY(stillOpen);
        QCOMPARE(error, QStringLiteral("The prompt was not saved: it is %1 bytes, more than the %2 bytes a "
                                       "prompt file may hold.")
                            .arg(prompt.toUtf8().size())
                            .arg(AIChatPanel::kMaxConfigBytes));
        QCOMPARE(TestUtil::readFile(configFile("ai_system_prompt_custom.txt")), QByteArray("custom text"));
        QCOMPARE(panel->systemPrompt(), QStringLiteral("custom text"));
        QVERIFY(!AppSettings::instance().contains("ai", "maxToolCalls"));
        QVERIFY(status != QLatin1String("System prompt updated."));
    }

    // A prompt file too large for the panel is not in use: the dialog says so and never shows (nor
    // offers to write back) its beginning cut inside a character. After OK the panel uses the text
    // the dialog showed: the built-in prompt standing in for the large file, or, under another
    // choice, the shown text written to that choice's file.
    void dialogPromptFileTooLarge_data()
    {
        QTest::addColumn<QString>("inUse");
        QTest::addColumn<QStringList>("large"); // files too large to use
        QTest::addColumn<int>("pick");          // choice picked after opening; -1: none
        QTest::addColumn<bool>("told");         // the dialog names the large file after the pick
        QTest::addColumn<QString>("written");   // the file OK writes the shown text to; empty: none
        const QStringList customAndCompact{"ai_system_prompt_custom.txt", "ai_system_prompt_compact.txt"};
        // The large custom file is in use and nothing is picked. The dialog names that file, and
        // OK writes nothing.
        QTest::newRow("in use") << "config/ai_system_prompt_custom.txt" << customAndCompact << -1 << true
                                << "";
        // The small default is in use and the large compact file is then picked, so the file is
        // named after the pick.
        QTest::newRow("picked") << "config/ai_system_prompt.txt" << customAndCompact << 1 << true << "";
        // The large default is in use and "Custom text" is then picked. The editor keeps the
        // built-in text that stood in, and OK writes it to the custom file.
        QTest::newRow("custom text picked over the stand-in")
            << "config/ai_system_prompt.txt" << QStringList{"ai_system_prompt.txt"} << 3 << false
            << "ai_system_prompt_custom.txt";
        // The large compact file is in use and the readable default is then picked, so the editor
        // shows the default file's text.
        QTest::newRow("a readable file picked over the stand-in")
            << "config/ai_system_prompt_compact.txt" << QStringList{"ai_system_prompt_compact.txt"} << 0
            << false << "";
        // Index 2 names ai_system_prompt_2.txt, which does not exist. OK writes the built-in text
        // to it.
        QTest::newRow("a missing file picked over the stand-in")
            << "config/ai_system_prompt.txt" << QStringList{"ai_system_prompt.txt"} << 2 << false
            << "ai_system_prompt_2.txt";
    }
    void dialogPromptFileTooLarge()
    {
        QFETCH(QString, inUse);
        QFETCH(QStringList, large);
        QFETCH(int, pick);
        QFETCH(bool, told);
        QFETCH(QString, written);
        // 1100 KiB of two-byte characters: the first MiB ends inside one.
        const QByteArray huge = promptOfBytes(1100 * 1024, "é").toUtf8();
        const QHash<QString, QByteArray> small{{"ai_system_prompt.txt", "default text"},
                                               {"ai_system_prompt_compact.txt", "compact text"},
                                               {"ai_system_prompt_custom.txt", "an older custom text"}};
        // Each of the three files gets the huge text if it is listed as large, and its own small
        // text otherwise.
        for (auto it = small.cbegin(); it != small.cend(); ++it)
            QVERIFY(TestUtil::writeFile(configFile(it.key()), large.contains(it.key()) ? huge : it.value()));
        AppSettings::instance().setValue("ai", "systemPromptFile", inUse);
        auto panel = openPanel();
        QString text, error;
        withDialog(*panel, [&](QDialog &d) {
            if (pick >= 0)
                d.findChild<QComboBox *>("promptCombo")->setCurrentIndex(pick);
            text = d.findChild<QTextEdit *>("promptEdit")->toPlainText();
            auto *label = d.findChild<QLabel *>("promptErrorLabel");
            error = label->isVisibleTo(&d) ? label->text() : QString();
            clickOk(d);
        });
        QVERIFY(!text.contains(QChar::ReplacementCharacter));
        // Every row except the pick of the default shows the built-in prompt.
        const QString expected = pick == 0 ? QStringLiteral("default text") : AIChatPanel::builtInPrompt();
        QCOMPARE(text, expected);
        if (told)
            QVERIFY2(error.endsWith(" is larger than 1048576 bytes and is not used as the prompt."),
                     qPrintable(error));
        else
            QCOMPARE(error, QString());
        // The prompt in use is the one shown.
        QCOMPARE(panel->systemPrompt(), expected);
        // OK without an edit keeps a large file: the editor only stood in for it.
        for (const QString &name : large)
            QVERIFY2(TestUtil::readFile(configFile(name)) == huge, qPrintable(name));
        for (auto it = small.cbegin(); it != small.cend(); ++it) {
            if (!large.contains(it.key()) && it.key() != written)
                QCOMPARE(TestUtil::readFile(configFile(it.key())), it.value());
        }
        if (!written.isEmpty())
            QCOMPARE(QString::fromUtf8(TestUtil::readFile(configFile(written))), expected);
        const QString status = panel->findChild<QLabel *>("statusLabel")->text();
        // The status names the large file only when the built-in prompt is in use and nothing was
        // written. A written file or a readable choice gives "System prompt updated."
        if (panel->systemPrompt() == AIChatPanel::builtInPrompt() && written.isEmpty())
            QVERIFY2(status.endsWith(
                         " is larger than 1048576 bytes and is not used; the built-in prompt is in use."),
                     qPrintable(status));
        else
            QCOMPARE(status, QStringLiteral("System prompt updated."));
    }

    // A file that cannot be written: the error shows, the dialog stays, nothing changes.
    void dialogWriteFails()
    {
        QVERIFY(TestUtil::writeFile(configFile("ai_system_prompt.txt"), "default text"));
        // Read and search rights for group and others on both folders, and read-only rights for
        // everyone on the prompt file, keep the file readable while no one may write it.
        QFile::setPermissions(m_dir->path(), QFile::permissions(m_dir->path()) | QFile::ReadGroup | QFile::ExeGroup |
                                                 QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(configFile(""), QFile::permissions(configFile("")) | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(configFile("ai_system_prompt.txt"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        auto panel = openPanel();
        QString error;
        bool stillOpen = false;
        withDialog(*panel, [&](QDialog &d) {
            d.findChild<QTextEdit *>("promptEdit")->setPlainText("changed");
            {
                // AsNobody's scope covers only the OK click. The reads and checks after it run
                // outside that scope.
                AsNobody nobody;
                clickOk(d);
            }
            stillOpen = d.isVisible();
            auto *label = d.findChild<QLabel *>("promptErrorLabel");
            error = label->isVisibleTo(&d) ? label->text() : QString();
        });
        // The failed write leaves the dialog open, with an error naming the file. The file keeps
        // its old text, no maxToolCalls is stored and the status is not updated.
        QVERIFY(stillOpen);
        QVERIFY2(error.startsWith("The prompt was not saved: config/ai_system_prompt.txt cannot be written ("),
                 qPrintable(error));
        QCOMPARE(TestUtil::readFile(configFile("ai_system_prompt.txt")), QByteArray("default text"));
        QVERIFY(!AppSettings::instance().contains("ai", "maxToolCalls"));
        QVERIFY(panel->findChild<QLabel *>("statusLabel")->text() != QLatin1String("System prompt updated."));
    }
};

QTEST_MAIN(TestAIChatRendering)
#include "tst_aichatrendering.moc"
