// The transcript (bubbles, tool calls, markdown answers) and the "AI Chat Settings" dialog.
#include "aichat/aichatpanel.h"

#include "base/appsettings.h"
#include "base/colorcontrast.h"
#include "base/configfiles.h"
#include "base/filewrite.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextDocument>
#include <QTextEdit>
#include <QTime>
#include <QVBoxLayout>

namespace {

// Settings group that holds the AI chat's keys "maxToolCalls" and "systemPromptFile".
const QString kGroup = QStringLiteral("ai");
// Combo data of the "Custom text" choice. It differs from every file name, so picking it loads no
// file and the editor keeps its text.
const QString kCustomChoice = QStringLiteral("__custom__");
// The file that OK writes when "Custom text" is chosen.
const QString kCustomFile = QStringLiteral("config/ai_system_prompt_custom.txt");
// Both the "Default" choice's file and the value used when the settings name no prompt file.
const QString kDefaultFile = QStringLiteral("config/ai_system_prompt.txt");

// Colours go into inline style attributes by their "#rrggbb" name.
QString css(const QColor &c)
{
    return c.name();
}

// The colour against both backgrounds at the text contrast (they differ only a little).
QColor readableOnBoth(const QColor &colour, const QColor &a, const QColor &b)
{
    // Fitting to b can undo the fit to a, so each pass checks both again. It asks for a little
    // more than kText, and stops after four passes. If one check still fails then, the last colour
    // is returned anyway.
    QColor c = colour;
    for (int pass = 0; pass < 4; ++pass) {
        if (ColorContrast::ratio(c, a) >= ColorContrast::kText &&
            ColorContrast::ratio(c, b) >= ColorContrast::kText)
            break;
        c = ColorContrast::readableOn(ColorContrast::readableOn(c, a, ColorContrast::kText + 0.1), b,
                                      ColorContrast::kText + 0.1);
    }
    return c;
}

// Linear mix per channel, rounded half up; alpha is not carried over. Example: from 0 to 255 at
// share 0.06 gives int(15.3 + 0.5) = 15.
QColor blend(const QColor &from, const QColor &to, double share)
{
    const QColor a = from.toRgb(), b = to.toRgb();
    return QColor(int(a.red() + (b.red() - a.red()) * share + 0.5),
                  int(a.green() + (b.green() - a.green()) * share + 0.5),
                  int(a.blue() + (b.blue() - a.blue()) * share + 0.5));
}

// Runs on text that is already HTML-escaped, so the code's content stays escaped. The pattern is
// non-greedy and needs at least one character, so "``" is left as it is. Example: "run `ls`" gives
// "run <code …>ls</code>".
QString withCode(QString e, const AIChatPanel::ChatColours &c)
{
    static const QRegularExpression code(QStringLiteral("`([^`]+?)`"));
    return e.replace(code, QStringLiteral("<code style=\"background:%1; padding:1px 4px; border-radius:3px; "
                                          "font-family:monospace;\">\\1</code>")
                               .arg(css(c.inlineBackground)));
}

// Non-greedy, so "**a** and **b**" makes two bold spans, not one from the first "**" to the last.
QString withBold(QString e)
{
    static const QRegularExpression bold(QStringLiteral("\\*\\*(.+?)\\*\\*"));
    return e.replace(bold, QStringLiteral("<b>\\1</b>"));
}

// Bold is applied first, so "`**x**`" becomes bold text inside a code span.
QString boldAndCode(const QString &e, const AIChatPanel::ChatColours &c)
{
    return withCode(withBold(e), c);
}

// Each branch returns its own HTML. Bullet and numbered lines get bold and code only. Other lines
// may also get a heading size and italics.
QString ordinaryLine(const QString &line, const AIChatPanel::ChatColours &c)
{
    // A single "*" with no "*" on either side. This runs after withBold, so "**" pairs are already
    // gone by then.
    static const QRegularExpression italic(QStringLiteral("(?<!\\*)\\*(?!\\*)(.+?)(?<!\\*)\\*(?!\\*)"));
    // A leading "-", "*" or "•" and whitespace make a bullet. So "* item" is a list entry, not the
    // start of italics.
    static const QRegularExpression bullet(QStringLiteral("^\\s*[\\-\\*•]\\s+(.+)$"));
    // The number is kept as written ("7. x" shows "7."), not renumbered.
    static const QRegularExpression numbered(QStringLiteral("^\\s*(\\d+)\\.\\s+(.+)$"));
    if (const QRegularExpressionMatch m = bullet.match(line); m.hasMatch())
        return QStringLiteral("<span style=\"margin-left:12px; display:block;\">• %1</span>")
            .arg(boldAndCode(m.captured(1).toHtmlEscaped(), c));
    if (const QRegularExpressionMatch m = numbered.match(line); m.hasMatch())
        return QStringLiteral("<span style=\"margin-left:12px; display:block;\">%1. %2</span>")
            .arg(m.captured(1), boldAndCode(m.captured(2).toHtmlEscaped(), c));
    // Escaping leaves "#" and the space alone, so the heading marks below still match the escaped
    // text.
    QString e = line.toHtmlEscaped();
    static const struct
    {
        const char *mark;
        int size;
    } headings[] = {{"### ", 14}, {"## ", 15}, {"# ", 16}};
    for (const auto &h : headings) {
        // Only one heading mark applies. Its characters are cut off with mid, and the rest goes
        // into a bold span of 14, 15 or 16 pt.
        if (e.startsWith(QLatin1String(h.mark))) {
            e = QStringLiteral("<span style=\"font-size:%1pt; font-weight:bold;\">%2</span>")
                    .arg(QString::number(h.size), e.mid(int(qstrlen(h.mark))));
            break;
        }
    }
    e = withBold(e);
    e.replace(italic, QStringLiteral("<i>\\1</i>"));
    return withCode(e, c);
}

// Rows without "|" are dropped. These are the short lines that markdownToHtml bridged into the
// table. Rows may have different cell counts, and none is padded.
QString table(const QStringList &lines, const AIChatPanel::ChatColours &c)
{
    static const QRegularExpression separatorCell(QStringLiteral("^[\\s\\-:]+$"));
    QString rows;
    bool header = true;
    for (const QString &raw : lines) {
        QString row = raw.trimmed();
        if (!row.contains(QLatin1Char('|')))
            continue;
        // Missing outer bars are added. A lone "|" passes both tests but gets a second bar through
        // the size check. The row "||" then has one empty cell and is skipped.
        if (!row.startsWith(QLatin1Char('|')))
            row.prepend(QLatin1Char('|'));
        if (!row.endsWith(QLatin1Char('|')) || row.size() == 1)
            row.append(QLatin1Char('|'));
        // The text between the outer bars, split at "|". Example: "| a | b |" gives " a " and " b
        // ".
        const QStringList cells = row.mid(1, row.size() - 2).split(QLatin1Char('|'));
        bool allEmpty = true, allSeparator = true;
        for (const QString &cell : cells) {
            const QString t = cell.trimmed();
            allEmpty = allEmpty && t.isEmpty();
            // A cell counts as a separator only if it is non-empty and made of "-", ":" and
            // blanks, like "---" or ":-:". An empty trimmed cell does not match.
            allSeparator = allSeparator && separatorCell.match(t).hasMatch();
        }
        // Blank rows and the "|---|---|" line under the header make no table row.
        if (allEmpty || allSeparator)
            continue;
        // The first row kept becomes the header, whether or not a separator line follows it.
        const QString tag = header ? QStringLiteral("th") : QStringLiteral("td");
        const QString background = css(header ? c.inlineBackground : c.codeBackground);
        const QString align = header ? QStringLiteral("center") : QStringLiteral("left");
        rows += QStringLiteral("<tr>");
        for (const QString &cell : cells)
            rows += QStringLiteral("<%1 style=\"border:1px solid %5; padding:4px 8px; background:%2; "
                                   "text-align:%3;\">%4</%1>")
                        .arg(tag, background, align, boldAndCode(cell.trimmed().toHtmlEscaped(), c),
                             css(c.border));
        rows += QStringLiteral("</tr>");
        header = false;
    }
    return QStringLiteral("<table style=\"border-collapse:collapse; margin:6px 0; width:100%;\">") + rows +
           QStringLiteral("</table>");
}

// error must not be null: it is written to on failure. The folders of the path are made first, so
// a first save into a missing config folder still works.
bool writePromptFile(const QString &name, const QByteArray &content, QString *error)
{
    const QString path = ConfigFiles::path(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A file the user cannot change is not silently replaced by a new one.
    if (QFileInfo::exists(path)) {
        // Opening for ReadWrite does not truncate, so the probe changes nothing. The file is
        // closed again at the end of the block, before saveWhole.
        QFile probe(path);
        if (!probe.open(QIODevice::ReadWrite)) {
            *error = probe.errorString();
            return false;
        }
    }
    return FileWrite::saveWhole(path, content, error);
}

enum class PromptFile
{
    Read,
    Unreadable,
    TooLarge // the panel does not use it; never shown cut
};

// content is set only when the result is Read. Invalid UTF-8 becomes replacement characters.
PromptFile readPromptFile(const QString &name, QString *content)
{
    QFile file(ConfigFiles::path(name));
    if (!file.open(QIODevice::ReadOnly))
        return PromptFile::Unreadable;
    // One byte more than the limit is read. A file of exactly kMaxConfigBytes is Read; one byte
    // larger is TooLarge.
    const QByteArray bytes = file.read(AIChatPanel::kMaxConfigBytes + 1);
    if (bytes.size() > AIChatPanel::kMaxConfigBytes)
        return PromptFile::TooLarge;
    *content = QString::fromUtf8(bytes);
    return PromptFile::Read;
}

} // namespace

// Backgrounds are mixed from base toward text in rising shares: 6 % tool box, 8 % code block, 14 %
// inline code and table header, 30 % border. Message colours are fitted to base only. Tool colours
// are fitted to both base and the tool box background.
AIChatPanel::ChatColours AIChatPanel::ChatColours::fittedTo(const QColor &base, const QColor &text)
{
    ChatColours c;
    c.toolBackground = blend(base, text, 0.06);
    c.codeBackground = blend(base, text, 0.08);
    c.inlineBackground = blend(base, text, 0.14);
    c.border = blend(base, text, 0.3);
    for (QColor *colour : {&c.user, &c.assistant, &c.system, &c.error})
        *colour = ColorContrast::readableOn(*colour, base);
    for (QColor *colour : {&c.toolAccent, &c.toolArguments, &c.toolResult})
        *colour = readableOnBoth(*colour, base, c.toolBackground);
    return c;
}

// Uses the fixed colour set of ChatColours.
QString AIChatPanel::markdownToHtml(const QString &text)
{
    return markdownToHtml(text, ChatColours());
}

// Works in three passes. It marks the table lines, cuts the text into blocks (fenced code, table
// runs, single lines), then joins the blocks.
QString AIChatPanel::markdownToHtml(const QString &input, const ChatColours &colours)
{
    QString text = input;
    // The three "<br>" forms become line breaks. A table cell holding "<br>" therefore splits into
    // lines, which the bridging below can keep inside the table.
    text.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    text.replace(QStringLiteral("<br/>"), QStringLiteral("\n"));
    text.replace(QStringLiteral("<br />"), QStringLiteral("\n"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    const qsizetype n = lines.size();
    // A table line is one whose first non-blank character is "|".
    QList<bool> marked(n);
    for (qsizetype i = 0; i < n; ++i)
        marked[i] = lines[i].trimmed().startsWith(QLatin1Char('|'));
    // A single unmarked line under 80 characters between two marked lines joins the table.
    // Example: "| a |", "", "| b |" gives one table with header "a" and row "b"; table() drops the
    // empty line.
    for (qsizetype i = 1; i + 1 < n; ++i) {
        if (!marked[i] && marked[i - 1] && marked[i + 1] && lines[i].trimmed().size() < 80)
            marked[i] = true;
    }

    QStringList blocks;
    for (qsizetype i = 0; i < n;) {
        // A fence runs to the next line starting with "```". Text after the opening fence, such as
        // a language name, is ignored. An unclosed fence takes the rest of the text.
        if (lines[i].trimmed().startsWith(QLatin1String("```"))) {
            QStringList code;
            qsizetype j = i + 1;
            while (j < n && !lines[j].trimmed().startsWith(QLatin1String("```")))
                code << lines[j++];
            blocks << QStringLiteral(
                          "<pre style=\"background:%1; border:1px solid %2; padding:6px; border-radius:4px; "
                          "overflow-x:auto; font-family:monospace; font-size:10pt;\">")
                              .arg(css(colours.codeBackground), css(colours.border)) +
                          code.join(QLatin1Char('\n')).toHtmlEscaped() + QStringLiteral("</pre>");
            // Skips the closing fence. With no closing fence, j + 1 passes n and the loop ends.
            i = j + 1;
        } else if (marked[i]) {
            qsizetype j = i;
            while (j < n && marked[j])
                ++j;
            blocks << table(lines.mid(i, j - i), colours);
            i = j;
        } else {
            // Every other line is a block of its own, so an empty line gives an empty block.
            blocks << ordinaryLine(lines[i], colours);
            ++i;
        }
    }

    // Blocks are joined with "<br>", except next to a table, pre or div, which start on a line of
    // their own. Example: "a", "", "b" gives "a<br><br>b", a visible gap. "a", a table, "b" gives
    // no "<br>" at all.
    QString html;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QString &b = blocks[i];
        if (i > 0) {
            const QString &before = blocks[i - 1];
            const bool opens = b.startsWith(QLatin1String("<table")) || b.startsWith(QLatin1String("<pre")) ||
                               b.startsWith(QLatin1String("<div"));
            const bool closed = before.endsWith(QLatin1String("</table>")) ||
                                before.endsWith(QLatin1String("</pre>")) ||
                                before.endsWith(QLatin1String("</div>"));
            if (!opens && !closed)
                html += QStringLiteral("<br>");
        }
        html += b;
    }
    return html;
}

// The time is taken when the message is added. Redrawing keeps it.
void AIChatPanel::appendMessage(const QString &role, const QString &text)
{
    Entry entry;
    entry.kind = Entry::Message;
    entry.role = role;
    entry.text = text;
    entry.time = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    addEntry(entry);
}

// The tool's name is kept in text. A tool entry has no time and no shown length.
void AIChatPanel::appendToolCall(const QString &name, const QJsonObject &arguments, const QJsonObject &result)
{
    Entry entry;
    entry.kind = Entry::Tool;
    entry.text = name;
    entry.arguments = arguments;
    entry.result = result;
    addEntry(entry);
}

// A message's shown length is worked out once, here. redrawTranscript reuses it instead of
// scanning again.
void AIChatPanel::addEntry(const Entry &entry)
{
    m_transcript << entry;
    if (entry.kind == Entry::Message)
        m_transcript.last().shown = shownLength(entry.text);
    // The stored copy is drawn, since only it carries the shown length.
    render(m_transcript.last());
}

// Counts lines, blank runs, non-blank runs and table bars in a single pass over at most
// kShownMessageChars characters. It returns the index where the first limit is passed, or the
// scanned end.
qsizetype AIChatPanel::shownLength(const QString &text)
{
    const qsizetype end = std::min<qsizetype>(text.size(), kShownMessageChars);
    const QChar *p = text.constData();
    // A cut between the two halves of a pair would show half a character.
    const auto at = [p](qsizetype i) { return i > 0 && p[i].isLowSurrogate() ? i - 1 : i; };
    const QStringView view(text);
    int lines = 1;
    int bars = 0;
    qsizetype run = 0;      // characters since the last blank
    qsizetype blanks = 0;   // blanks in a row
    bool lineStart = true;  // no character but blanks yet on this line
    bool tableLine = false; // the line's first character is a "|": the markdown makes it a table row
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = p[i].unicode();
        qsizetype tag = 0; // length of a "<br>" form
        bool lineBreak = c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
        if (c == u'\r') {
            // A CR alone is a line break; a CR followed by LF leaves the count to the LF.
            lineBreak = i + 1 >= text.size() || p[i + 1] != u'\n'; // a CR LF pair counts once, at the LF
        } else if (c == u'<') {
            const QStringView rest = view.sliced(i);
            // Matched case-sensitively, as markdownToHtml replaces them. The lookahead may read
            // past end, but not past the text.
            tag = rest.startsWith(u"<br>")     ? 4
                  : rest.startsWith(u"<br/>")  ? 5
                  : rest.startsWith(u"<br />") ? 6
                                               : 0;
            lineBreak = tag > 0;
        }
        if (lineBreak) {
            if (++lines > kShownMessageLines)
                return c == u'\n' && i > 0 && p[i - 1] == u'\r' ? i - 1 : i;
            run = 0;
            blanks = 0;
            lineStart = true;
            tableLine = false;
            if (tag > 0)
                i += tag - 1;
            continue;
        }
        // Tabs and other whitespace count as blanks. A run of more than 4096 of them ends the
        // shown part.
        if (p[i].isSpace()) {
            run = 0;
            if (++blanks > kShownRunChars)
                return i;
            continue;
        }
        blanks = 0;
        if (lineStart) {
            lineStart = false;
            // A line's first non-blank character decides whether it is a table row. Leading blanks
            // are allowed, as the trimming in markdownToHtml allows them.
            tableLine = c == u'|';
        }
        // Bars are counted only on table rows, and over the whole text, not per line. So 500 bars
        // over many short rows also end the shown part.
        if (++run > kShownRunChars || (tableLine && c == u'|' && ++bars > kShownTableBars))
            return at(i);
    }
    return at(end);
}

// Draws every entry again with the current m_colours, for example after a palette change. Messages
// keep the shown length they got when added.
void AIChatPanel::redrawTranscript()
{
    m_chatView->clear();
    for (const Entry &entry : std::as_const(m_transcript))
        render(entry);
}

// The HTML of one entry is added at the end of the view, which then scrolls to the bottom.
void AIChatPanel::render(const Entry &entry)
{
    const ChatColours &c = m_colours;
    QString html;
    if (entry.kind == Entry::Welcome) {
        html = welcomeHtml();
    } else if (entry.kind == Entry::Tool) {
        // Arguments are cut by the same limits as messages. The result is cut at a flat
        // kShownResultChars: a 1200-character result shows its first 500 and "...".
        QString arguments = QString::fromUtf8(QJsonDocument(entry.arguments).toJson(QJsonDocument::Compact));
        // A model's arguments are bounded as its answers are.
        if (const qsizetype shown = shownLength(arguments); shown < arguments.size())
            arguments = arguments.left(shown) + QStringLiteral("...");
        QString result = QString::fromUtf8(QJsonDocument(entry.result).toJson(QJsonDocument::Compact));
        if (result.size() > kShownResultChars)
            result = result.left(kShownResultChars) + QStringLiteral("...");
        html = QStringLiteral(
                   "<div style=\"margin: 2px 0; padding: 4px; background: %4; border-left: 3px solid %5;\">"
                   "<span style=\"color:%5; font-weight:bold;\">Tool: %1</span>"
                   "<span style=\"color:%6;\">(%2)</span><br>"
                   "<span style=\"color:%7; font-size: 9pt; white-space: pre-wrap;\">%3</span></div>")
                   .arg(entry.text.toHtmlEscaped(), arguments.toHtmlEscaped(), result.toHtmlEscaped(),
                        css(c.toolBackground), css(c.toolAccent), css(c.toolArguments), css(c.toolResult));
    } else {
        // Any role other than user, assistant and system is drawn as an error.
        QColor colour = c.error;
        QString label = tr("Error");
        if (entry.role == QLatin1String("user"))
            colour = c.user, label = tr("You");
        else if (entry.role == QLatin1String("assistant"))
            colour = c.assistant, label = tr("AI");
        else if (entry.role == QLatin1String("system"))
            colour = c.system, label = tr("System");
        const bool shortened = entry.shown < entry.text.size();
        const QString text = shortened ? entry.text.left(entry.shown) : entry.text;
        QString body;
        // Only assistant answers are read as markdown. Other text is escaped, and its line feeds
        // become "<br>".
        if (entry.role == QLatin1String("assistant")) {
            body = markdownToHtml(text, c);
        } else {
            body = text.toHtmlEscaped();
            body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        }
        // The notice gives both counts, for example "65536 of 200000 characters".
        if (shortened)
            body += QStringLiteral("<br><i>%1</i>")
                        .arg(tr("[Shortened in this view: %1 of %2 characters shown. The whole text stays in "
                                "the conversation; right-click and choose \"Copy whole answer\" to take it.]")
                                 .arg(entry.shown)
                                 .arg(entry.text.size())
                                 .toHtmlEscaped());
        html = QStringLiteral("<div style=\"margin: 4px 0;\"><span style=\"color:%1; font-weight:bold;\">"
                              "[%2] %3:</span> <span style=\"white-space: pre-wrap;\">%4</span></div>")
                   .arg(css(colour), entry.time, label, body);
    }
    m_chatView->append(html);
    m_chatView->verticalScrollBar()->setValue(m_chatView->verticalScrollBar()->maximum());
}

// Looks from the newest entry back and skips tool entries. A shortened message is never empty, so
// an empty result means none is shortened.
QString AIChatPanel::lastShortenedMessage() const
{
    for (auto it = m_transcript.crbegin(); it != m_transcript.crend(); ++it)
        if (it->kind == Entry::Message && it->shown < it->text.size())
            return it->text;
    return QString();
}

void AIChatPanel::showChatMenu(const QPoint &pos)
{
    // The standard menu, with "Copy whole answer" added.
    QMenu *menu = m_chatView->createStandardContextMenu(pos);
    const QString whole = lastShortenedMessage();
    // The text is captured when the menu opens. The action copies the newest shortened message,
    // not the one under the pointer.
    if (!whole.isEmpty()) {
        menu->addSeparator();
        menu->addAction(tr("Copy whole answer"), this,
                        [whole] { QGuiApplication::clipboard()->setText(whole); });
    }
    // popup does not block, so the menu deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_chatView->viewport()->mapToGlobal(pos));
}

void AIChatPanel::onSettingsClicked()
{
    struct Choice
    {
        QString text;
        QString data;
        QString file;
    };
    // data fills the combo items and file is what is read and written. They differ only for
    // "Custom text", whose data marks it as a choice that loads nothing.
    const QList<Choice> choices{{tr("Default"), kDefaultFile, kDefaultFile},
                                {tr("Compact (~2K)"), QStringLiteral("config/ai_system_prompt_compact.txt"),
                                 QStringLiteral("config/ai_system_prompt_compact.txt")},
                                {tr("Alternative"), QStringLiteral("config/ai_system_prompt_2.txt"),
                                 QStringLiteral("config/ai_system_prompt_2.txt")},
                                {tr("Custom text"), kCustomChoice, kCustomFile}};
    AppSettings &settings = AppSettings::instance();

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("aiChatSettingsDialog"));
    dialog.setWindowTitle(tr("AI Chat Settings"));
    dialog.resize(700, 500);
    auto *layout = new QVBoxLayout(&dialog);
    auto *form = new QFormLayout;
    auto *promptBox = new QComboBox(&dialog);
    promptBox->setObjectName(QStringLiteral("promptCombo"));
    for (const Choice &choice : choices)
        promptBox->addItem(choice.text, choice.data);
    auto *spin = new QSpinBox(&dialog);
    spin->setObjectName(QStringLiteral("maxToolCallsSpin"));
    // A stored value outside 1 to 20 is clamped by the spin box. Without a stored value it starts
    // at 4.
    spin->setRange(1, 20);
    spin->setSuffix(tr(" calls"));
    spin->setValue(settings.value(kGroup, QStringLiteral("maxToolCalls"), 4).toInt());
    form->addRow(tr("System prompt:"), promptBox);
    form->addRow(tr("Max tool calls:"), spin);
    auto *editor = new QTextEdit(&dialog);
    editor->setObjectName(QStringLiteral("promptEdit"));
    editor->setAcceptRichText(false);
    editor->setPlaceholderText(tr("Enter custom system prompt here..."));
    // If Cascadia Mono is missing, the style hint asks for any monospace font.
    QFont font(QStringLiteral("Cascadia Mono"), 10);
    font.setStyleHint(QFont::Monospace);
    editor->setFont(font);
    editor->setMinimumHeight(300);
    auto *error = new QLabel(&dialog);
    error->setObjectName(QStringLiteral("promptErrorLabel"));
    error->setWordWrap(true);
    // The red of the error text is fitted to the dialog's window colour.
    error->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(ColorContrast::readableOn(QColor(0xF4, 0x43, 0x36), dialog.palette().color(QPalette::Window))
                     .name()));
    error->hide();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addLayout(form);
    layout->addWidget(editor, 1);
    layout->addWidget(error);
    layout->addWidget(buttons);

    // The file in use picks its choice by the file OK writes, so the custom prompt shows as "Custom
    // text"; a file of no choice shows the prompt in use under "Custom text", never over "Default".
    const QString inUse = settings.value(kGroup, QStringLiteral("systemPromptFile"), kDefaultFile).toString();
    // The last choice whose file matches wins.
    int matched = -1;
    for (int i = 0; i < choices.size(); ++i) {
        if (choices[i].file == inUse)
            matched = i;
    }
    // The file the editor stands in for: one too large to use, which the panel replaces by the
    // built-in prompt. The editor shows that prompt, and OK keeps the file unless the text was
    // edited; any other choice writes what the editor shows.
    QString standInFor;
    const auto tooLarge = [&](const QString &file) {
        standInFor = file;
        editor->setPlainText(builtInPrompt());
        editor->document()->setModified(false);
        error->setText(
            tr("%1 is larger than %2 bytes and is not used as the prompt.").arg(file).arg(kMaxConfigBytes));
        error->show();
    };
    // A file in use that cannot be read shows the prompt in use (the built-in one), so that OK does
    // not write an empty prompt; one too large to be used says so.
    QString content;
    // A matched file that cannot be read shows m_systemPrompt. With no match, "Custom text" shows
    // it, and OK writes it to the custom file and points the settings there.
    if (matched >= 0) {
        promptBox->setCurrentIndex(matched);
        const PromptFile read = readPromptFile(choices[matched].file, &content);
        if (read == PromptFile::TooLarge)
            tooLarge(choices[matched].file);
        else
            editor->setPlainText(read == PromptFile::Read ? content : m_systemPrompt);
    } else {
        promptBox->setCurrentIndex(int(choices.size()) - 1);
        editor->setPlainText(m_systemPrompt);
    }
    // Each change clears the too-large state first. "Custom text" keeps whatever the editor holds,
    // so the previous choice's text becomes the start of a custom prompt. An unreadable file also
    // leaves the editor as it was.
    connect(promptBox, &QComboBox::currentIndexChanged, &dialog, [&](int index) {
        standInFor.clear();
        error->hide();
        if (index < 0 || choices[index].data == kCustomChoice)
            return;
        QString text;
        const PromptFile read = readPromptFile(choices[index].file, &text);
        if (read == PromptFile::Read)
            editor->setPlainText(text);
        else if (read == PromptFile::TooLarge)
            tooLarge(choices[index].file);
    });
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        // Guards against an index of -1.
        const Choice &choice = choices[std::max(0, promptBox->currentIndex())];
        const QByteArray text = editor->toPlainText().toUtf8();
        // The panel would not read a larger file: the built-in prompt would be used instead.
        if (text.size() > kMaxConfigBytes) {
            error->setText(tr("The prompt was not saved: it is %1 bytes, more than the %2 bytes a prompt "
                              "file may hold.")
                               .arg(text.size())
                               .arg(kMaxConfigBytes));
            error->show();
            return;
        }
        QString why;
        const bool keepFile = choice.file == standInFor && !editor->document()->isModified();
        if (!keepFile && !writePromptFile(choice.file, text, &why)) {
            // The text stays in the editor: another choice or Cancel.
            error->setText(tr("The prompt was not saved: %1 cannot be written (%2).").arg(choice.file, why));
            error->show();
            return;
        }
        // Both settings are written together, and only after the prompt file is in place.
        settings.setValues({{kGroup, QStringLiteral("maxToolCalls"), spin->value()},
                            {kGroup, QStringLiteral("systemPromptFile"), choice.file}});
        dialog.accept();
    });
    // After OK, the prompt is read again and given to every client. Any problem found while
    // reading it replaces the status text.
    if (dialog.exec() != QDialog::Accepted)
        return;
    loadSystemPrompt();
    applySystemPromptToClients();
    setStatus(m_systemPromptProblem.isEmpty() ? tr("System prompt updated.") : m_systemPromptProblem);
}
