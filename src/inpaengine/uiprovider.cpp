/*
 * Keeps the text screen the script draws on, a grid of coloured cells plus a title, a menu title
 * and key labels, and emits a repaint or change signal after each update. Script-facing output
 * calls add the current row offset through shifted and then go through textOut or clearRect, which
 * clip every cell to the grid. Analog formats are checked before they reach the C-style formatter,
 * and titles, labels and box texts are cut to fixed lengths.
 */
#include "inpaengine/uiprovider.h"

#include "inpaengine/cformat.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>

namespace Inpa {

namespace {

QString clipped(const QString &text, int max)
{
    return clippedText(text, max);
}

constexpr int kMaxFormatField = 127;

// Script coordinates are any 32-bit numbers: add them without overflow.
int shifted(int row, int offset)
{
    // E.g. row 2 with offset 8 gives 10; results are pinned to -1..kRows, both outside the grid,
    // so textOut drops them rather than wrapping around.
    return int(std::clamp<qint64>(qint64(row) + offset, -1, UIProvider::kRows));
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Digits with at most one point: the format gets an "f" and a "%" in front.
QString completed(QString format)
{
    format = format.trimmed();
    bool point = false;
    // A format that is blank after trimming is not plain; it ends as a lone "%" and fails the
    // later check.
    bool plain = !format.isEmpty();
    for (const QChar c : std::as_const(format)) {
        if (isDigit(c))
            continue;
        if (c == QLatin1Char('.') && !point) {
            point = true;
            continue;
        }
        plain = false;
        break;
    }
    // E.g. "5.2" becomes "%5.2f", while "8.3e" only gains the "%".
    if (plain)
        format += QLatin1Char('f');
    if (!format.startsWith(QLatin1Char('%')))
        format.prepend(QLatin1Char('%'));
    return format;
}

// Whether the text is exactly one real conversion: "%", flags, width, precision, f/F/e/E/g/G.
bool isSingleRealConversion(const QString &s)
{
    // Starts after the leading "%", which completed always puts there.
    qsizetype pos = 1;
    while (pos < s.size() && QStringLiteral("-+ #0").contains(s.at(pos)))
        ++pos;
    const auto field = [&]() {
        qsizetype start = pos;
        int n = 0;
        // Width and precision each take at most three digits and at most 127, e.g. "%10.3f" passes
        // and "%1000f" fails.
        while (pos < s.size() && isDigit(s.at(pos)) && n <= kMaxFormatField) {
            n = n * 10 + s.at(pos).digitValue();
            ++pos;
        }
        return pos - start <= 3 && n <= kMaxFormatField;
    };
    if (!field())
        return false;
    if (pos < s.size() && s.at(pos) == QLatin1Char('.')) {
        ++pos;
        if (!field())
            return false;
    }
    // The conversion letter must be the last character, so "%5d" or "%5.2fx" fall back to the
    // general form.
    return pos == s.size() - 1 && QStringLiteral("fFeEgG").contains(s.at(pos));
}

QString generalForm(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

QString clippedText(const QString &text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    QString out = text.left(max);
    // A cut between the halves of a surrogate pair drops the lone high half, so the result may be
    // one shorter than max.
    if (!out.isEmpty() && out.back().isHighSurrogate())
        out.chop(1);
    return out;
}

QString clippedBoxText(const QString &text)
{
    QString out = clippedText(text, UIProvider::kMaxBoxTextChars);
    qsizetype at = -1;
    // Keeps at most kMaxBoxTextLines lines by cutting at the newline that would start the next,
    // e.g. with a limit of 3 the text ends before its third newline.
    for (int line = 0; line < UIProvider::kMaxBoxTextLines; ++line) {
        at = out.indexOf(QLatin1Char('\n'), at + 1);
        if (at < 0)
            return out;
    }
    out.truncate(at);
    return out;
}

QString formatAnalogValue(double value, const QString &format)
{
    // Empty or rejected formats fall back to six significant digits, e.g. 3.14159265 gives
    // "3.14159".
    if (format.isEmpty())
        return generalForm(value);
    const QString spec = completed(format);
    if (!isSingleRealConversion(spec))
        return generalForm(value);
    return QString::fromLatin1(formatC<64>(spec.toLatin1().constData(), value));
}

UIProvider::UIProvider(QObject *parent) : QObject(parent) {}

UIProvider::~UIProvider() = default;

void UIProvider::textOut(int row, int col, const QString &text, int fg, int bg)
{
    // A row outside the grid drops the whole text; columns clip per character, so text starting at
    // column -2 loses its first two characters.
    if (row < 0 || row >= kRows)
        return;
    auto &cellsOfRow = cells[size_t(row)];
    for (qsizetype j = 0; j < text.size(); ++j) {
        // Computed in 64 bits so a column near the int limit does not overflow.
        const qint64 c = qint64(col) + j;
        if (c >= kColumns)
            break;
        if (c < 0)
            continue;
        cellsOfRow[size_t(c)] = ScreenCell{text.at(j).unicode(), fg, bg};
    }
}

void UIProvider::drawDigital(int row, int col, bool value, const QString &trueText, const QString &falseText,
                             int bg)
{
    // True draws in colour 2 and false in colour 1, whatever the current foreground colour.
    textOut(row, col, value ? trueText : falseText, value ? 2 : 1, bg);
}

void UIProvider::drawAnalog(int row, int col, const QString &text, int fg, int bg)
{
    textOut(row, col, text, fg, bg);
}

void UIProvider::clearRect(int row, int col, int width, int height)
{
    // The end bounds are computed in 64 bits and clipped to the grid and the start is clamped at
    // 0, so a zero or negative width or height clears nothing.
    const qint64 lastRow = std::min<qint64>(qint64(row) + height, kRows);
    const qint64 lastCol = std::min<qint64>(qint64(col) + width, kColumns);
    for (qint64 r = std::max(row, 0); r < lastRow; ++r) {
        for (qint64 c = std::max(col, 0); c < lastCol; ++c)
            cells[size_t(r)][size_t(c)] = ScreenCell{};
    }
}

void UIProvider::clearScreen()
{
    for (auto &row : cells)
        row.fill(ScreenCell{});
}

void UIProvider::outputText(const QString &text, int row, int col)
{
    // Only the row is shifted; columns are used as given.
    textOut(shifted(row, rowOffset), col, text, foreColor, backColor);
    emit needsRepaint();
}

void UIProvider::outputTextAt(int row, int col, const QString &text)
{
    outputText(text, row, col);
}

void UIProvider::outputFText(const QString &text, int row, int col, int size, int attr)
{
    Q_UNUSED(size);
    Q_UNUSED(attr);
    outputText(text, row, col);
}

void UIProvider::outputDigital(bool value, int row, int col, const QString &trueText,
                               const QString &falseText)
{
    drawDigital(shifted(row, rowOffset), col, value, trueText, falseText, backColor);
    emit needsRepaint();
}

void UIProvider::outputAnalog(double value, int row, int col, double min, double max, double minValid,
                              double maxValid, const QString &format)
{
    Q_UNUSED(min);
    Q_UNUSED(max);
    // Values outside the valid range, NaN included, are drawn in colour 4.
    const bool valid = minValid <= value && value <= maxValid; // false for NaN
    drawAnalog(shifted(row, rowOffset), col, formatAnalogValue(value, format), valid ? foreColor : 4,
               backColor);
    emit needsRepaint();
}

void UIProvider::outputHexDump(int row, int col, const QString &data, int len)
{
    const QByteArray bytes = data.toLatin1();
    // A negative length counts as 0 and the length never exceeds the bytes at hand, e.g. "AB" with
    // len 5 gives "41 42 ".
    const qsizetype n = std::min<qsizetype>(bytes.size(), std::max(len, 0));
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(n * 3);
    for (qsizetype i = 0; i < n; ++i) {
        const quint8 b = quint8(bytes.at(i));
        text += QLatin1Char(digits[b >> 4]);
        text += QLatin1Char(digits[b & 0x0F]);
        text += QLatin1Char(' ');
    }
    outputText(text, row, col);
}

void UIProvider::clearFText(const QString &text, int row, int col, int size, int attr)
{
    Q_UNUSED(size);
    Q_UNUSED(attr);
    // One row, as wide as the text but at most kColumns + 1, which already reaches past the last
    // column.
    clearRect(shifted(row, rowOffset), col, int(std::min<qsizetype>(text.size(), kColumns + 1)), 1);
    emit needsRepaint();
}

void UIProvider::clearRectangle(int row, int col, int width, int height)
{
    // In 64 bits: rows above the screen shorten the rectangle, as clearRect would skip them.
    const qint64 top = qint64(row) + rowOffset;
    const qint64 bottom = top + height;
    const qint64 first = std::clamp<qint64>(top, 0, kRows);
    // E.g. row -3 with height 5 and offset 0 clears rows 0 and 1 only.
    const qint64 rows = std::clamp<qint64>(bottom, 0, kRows) - first;
    if (rows > 0)
        clearRect(int(first), col, width, int(rows));
    emit needsRepaint();
}

void UIProvider::blankScreen()
{
    clearScreen();
    emit needsRepaint();
}

void UIProvider::showInfo(const QString &title, const QString &text)
{
    emit showInfoBox(clipped(title, kMaxTitleChars), text);
}

void UIProvider::setTitle(const QString &text)
{
    title = clipped(text, kMaxTitleChars);
    emit needsRepaint();
}

void UIProvider::setMenuTitle(const QString &text)
{
    menuTitle = clipped(text, kMaxTitleChars);
    emit menuChanged();
}

void UIProvider::setColor(int fg, int bg)
{
    foreColor = fg;
    backColor = bg;
}

void UIProvider::setItem(int number, const QString &text, bool enabled)
{
    // An entry with the same number is removed and the new one appended, so each number appears
    // once, in order of last setting, with repeat reset to false.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).number == number) {
            items.removeAt(i);
            break;
        }
    }
    items.append(MenuItemEntry{number, clipped(text, kMaxLabelChars), enabled, false});
    emit menuChanged();
}

void UIProvider::setItemRepeat(int number, bool repeat)
{
    // Only the first entry with the number changes; an unknown number changes nothing but still
    // signals.
    for (MenuItemEntry &item : items) {
        if (item.number == number) {
            item.repeat = repeat;
            break;
        }
    }
    emit menuChanged();
}

void UIProvider::setMenu(int handle)
{
    menuHandle = handle;
    // A new menu drops every label.
    items.clear();
    emit menuChanged();
}

void UIProvider::setScreen(int id, bool cyclic_)
{
    screenId = id;
    cyclic = cyclic_;
    emit screenChanged();
}

QString UIProvider::rowText(int row) const
{
    QString out;
    if (row < 0 || row >= kRows)
        return out;
    out.reserve(kColumns);
    // A row inside the grid always yields kColumns characters, one per cell; a row outside yields
    // an empty string.
    for (const ScreenCell &cell : cells[size_t(row)])
        out += QChar(cell.ch);
    return out;
}

} // namespace Inpa
