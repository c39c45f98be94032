/*
 * Draws Qwt rich text labels and keeps each laid-out QTextDocument in a hash keyed by the html
 * with its shown digits zeroed, plus the flags and the font. When a label differs from a kept one
 * only in those digits, entryFor types the new digits over the old ones in the kept document
 * instead of parsing the html again. Measuring goes to the wrapped QwtRichTextEngine. draw also
 * falls back to it off the GUI thread, on devices whose resolution differs from the screen's, and
 * for html that visibleText cannot read.
 */
#include "labeltextengine.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QThread>
#include <QWidget>

// One kept document and the visible text last typed into it, which the next draw of the same key
// compares character by character.
struct LabelTextEngine::Entry
{
    std::unique_ptr<QTextDocument> doc;
    QString visible; // the visible text it holds, as visibleText gives it
    int offset = -1; // where that text starts in the document; -1: not found, never patched
};

namespace {

// When a new key arrives and more than this many documents are kept, the whole hash is cleared
// rather than single entries evicted.
constexpr qsizetype MaxKeptDocuments = 256;

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The characters html shows (tags left out, the entities toHtmlEscaped writes decoded, <br> as a
// line separator) and its key: the html with every shown digit as 0. False for html this simple
// reading does not cover (other entities).
bool visibleText(const QString &html, QString *visible, QString *key)
{
    visible->clear();
    *key = html;
    // The key starts as a copy of the html and only shown digits are overwritten in place, so
    // indexes stay in step; "<b>12.5</b>" gives visible "12.5" and key "<b>00.5</b>", while digits
    // inside tags are left as they are.
    for (qsizetype i = 0; i < html.size();) {
        const QChar c = html.at(i);
        if (c == QLatin1Char('<')) {
            // An unclosed tag makes the html unreadable here, and the caller then draws with Qwt's
            // engine.
            const qsizetype end = html.indexOf(QLatin1Char('>'), i);
            if (end < 0)
                return false;
            const QStringView tag = QStringView(html).mid(i + 1, end - i - 1).trimmed();
            if (tag.compare(QLatin1String("br"), Qt::CaseInsensitive) == 0)
                visible->append(QChar(QChar::LineSeparator));
            i = end + 1;
        } else if (c == QLatin1Char('&')) {
            static const struct
            {
                QLatin1String name;
                QChar shown;
            } entities[] = {{QLatin1String("&nbsp;"), QChar(QChar::Nbsp)},
                            {QLatin1String("&amp;"), QLatin1Char('&')},
                            {QLatin1String("&lt;"), QLatin1Char('<')},
                            {QLatin1String("&gt;"), QLatin1Char('>')},
                            {QLatin1String("&quot;"), QLatin1Char('"')}};
            bool known = false;
            for (const auto &entity : entities) {
                // Matched only at i; an ampersand that starts none of these names ends the scan
                // with false.
                if (QStringView(html).mid(i).startsWith(entity.name)) {
                    visible->append(entity.shown);
                    i += entity.name.size();
                    known = true;
                    break;
                }
            }
            if (!known)
                return false;
        } else {
            if (isDigit(c))
                (*key)[i] = QLatin1Char('0');
            visible->append(c);
            ++i;
        }
    }
    return true;
}

// As Qwt lays out rich text for drawing.
std::unique_ptr<QTextDocument> richDocument(const QString &html, int flags, const QFont &font)
{
    auto doc = std::make_unique<QTextDocument>();
    doc->setUndoRedoEnabled(false);
    doc->setDefaultFont(font);
    doc->setHtml(html);
    (void)doc->documentLayout();
    QTextOption option = doc->defaultTextOption();
    option.setWrapMode(flags & Qt::TextWordWrap ? QTextOption::WordWrap : QTextOption::NoWrap);
    option.setAlignment(static_cast<Qt::Alignment>(flags));
    doc->setDefaultTextOption(option);
    QTextFrame *root = doc->rootFrame();
    QTextFrameFormat fm = root->frameFormat();
    fm.setBorder(0);
    // With border, margins and padding zeroed, the text starts at the document's origin, so draw
    // places it by translating alone.
    fm.setMargin(0);
    fm.setPadding(0);
    fm.setBottomMargin(0);
    fm.setLeftMargin(0);
    root->setFrameFormat(fm);
    doc->adjustSize();
    return doc;
}

// Qwt scales rich text drawn on a device of another resolution than the screen's: left to Qwt.
bool sameResolutionAsScreen(const QPainter *painter)
{
    // A font sized in pixels counts as matching. Otherwise both logical DPI values must equal the
    // primary screen's, and a missing device or screen sends the text to Qwt.
    if (painter->font().pixelSize() >= 0)
        return true;
    const QPaintDevice *device = painter->device();
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!device || !screen)
        return false;
    return device->logicalDpiX() == int(screen->logicalDotsPerInchX()) &&
           device->logicalDpiY() == int(screen->logicalDotsPerInchY());
}

} // namespace

QwtText::TextFormat LabelTextEngine::format()
{
    // The static initializer runs once, so the engine is registered under one id however often
    // format is called.
    static const QwtText::TextFormat registered = [] {
        const auto id = static_cast<QwtText::TextFormat>(QwtText::OtherFormat + 17);
        QwtText::setTextEngine(id, new LabelTextEngine);
        return id;
    }();
    return registered;
}

LabelTextEngine::LabelTextEngine() = default;
LabelTextEngine::~LabelTextEngine() = default;

// Measurements go to Qwt's engine, so sizes are the same whether or not a kept document is drawn.
double LabelTextEngine::heightForWidth(const QFont &font, int flags, const QString &text, double width) const
{
    return m_rich.heightForWidth(font, flags, text, width);
}

QSizeF LabelTextEngine::textSize(const QFont &font, int flags, const QString &text) const
{
    return m_rich.textSize(font, flags, text);
}

bool LabelTextEngine::mightRender(const QString &text) const
{
    return m_rich.mightRender(text);
}

void LabelTextEngine::textMargins(const QFont &font, const QString &text, double &left, double &right,
                                  double &top, double &bottom) const
{
    m_rich.textMargins(font, text, left, right, top, bottom);
}

LabelTextEngine::Entry *LabelTextEngine::entryFor(const QString &text, int flags, const QFont &font) const
{
    QString visible;
    QString shape;
    if (!visibleText(text, &visible, &shape))
        return nullptr;
    // The NUL characters separate the parts so that no two different combinations join into the
    // same key.
    const QString key = shape + QChar(0) + QString::number(flags) + QChar(0) + font.key();
    // For a new key, operator[] inserts an empty pointer; the overflow check below tells new keys
    // from kept ones by it.
    std::shared_ptr<Entry> &entry = m_entries[key];
    // Reuse needs a document whose visible text was found exactly once (offset not -1) and a
    // visible text of the same length.
    if (entry && entry->offset >= 0 && entry->visible.size() == visible.size()) {
        // Same shape: only digits differ. Each changed run is typed over in its own format.
        QTextCursor cursor(entry->doc.get());
        for (qsizetype i = 0; i < visible.size();) {
            // Each run of differing characters is replaced whole; going from "12.5" to "13.7"
            // gives two runs, at indexes 1 and 3.
            if (visible.at(i) == entry->visible.at(i)) {
                ++i;
                continue;
            }
            qsizetype end = i + 1;
            while (end < visible.size() && visible.at(end) != entry->visible.at(end))
                ++end;
            // A cursor's charFormat is that of the character before it, so standing one past the
            // first changed character reads that character's format, and the new text keeps it.
            cursor.setPosition(entry->offset + int(i) + 1);
            const QTextCharFormat format = cursor.charFormat();
            cursor.setPosition(entry->offset + int(i));
            cursor.setPosition(entry->offset + int(end), QTextCursor::KeepAnchor);
            cursor.insertText(visible.mid(i, end - i), format);
            i = end;
        }
        entry->visible = visible;
        return entry.get();
    }
    // Clearing destroys the slot the reference points to, so the call starts over; the hash is
    // then empty, so the second call cannot clear again.
    if (!entry && m_entries.size() > MaxKeptDocuments) {
        m_entries.clear();
        return entryFor(text, flags, font);
    }
    // An existing entry that could not be patched is replaced here, so a text whose visible part
    // was not found exactly once is laid out again on every draw.
    entry = std::make_shared<Entry>();
    entry->doc = richDocument(text, flags, font);
    ++m_built;
    entry->visible = visible;
    const QString raw = entry->doc->toRawText();
    const qsizetype at = raw.indexOf(visible);
    // Patched only where the visible text is found once, whole.
    entry->offset = !visible.isEmpty() && at >= 0 && raw.indexOf(visible, at + 1) < 0 ? int(at) : -1;
    return entry.get();
}

void LabelTextEngine::draw(QPainter *painter, const QRectF &rect, int flags, const QString &text) const
{
    // The kept documents belong to the GUI thread.
    const bool keep = QThread::currentThread() == qApp->thread() && sameResolutionAsScreen(painter);
    Entry *entry = keep ? entryFor(text, flags, painter->font()) : nullptr;
    if (!entry) {
        m_rich.draw(painter, rect, flags, text);
        return;
    }
    QTextDocument *doc = entry->doc.get();
    painter->save();
    // The page width follows the rectangle, so wrapping and horizontal alignment use it, while the
    // height is left unbounded.
    doc->setPageSize(QSizeF(rect.width(), QWIDGETSIZE_MAX));
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    const double height = layout->documentSize().height();
    // Without AlignBottom or AlignVCenter the text sits at the top; a rectangle 20 high and a
    // document 14 high put it 3 down when centred.
    double y = rect.y();
    if (flags & Qt::AlignBottom)
        y += rect.height() - height;
    else if (flags & Qt::AlignVCenter)
        y += (rect.height() - height) / 2;
    QAbstractTextDocumentLayout::PaintContext context;
    // Text with no color of its own takes the painter's pen color through the palette.
    context.palette.setColor(QPalette::Text, painter->pen().color());
    painter->translate(rect.x(), y);
    layout->draw(painter, context);
    painter->restore();
}
