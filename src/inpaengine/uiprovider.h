#pragma once
// The text screen an INPA script writes to: 30 rows of 80 cells with colours, the screen and
// menu titles and the function-key labels of the current menu. It draws nothing itself: a view
// subclasses it (the five drawing primitives) or follows its signals. Engine thread only.
#include <QList>
#include <QObject>
#include <QString>

#include <array>

namespace Inpa {

struct MenuItemEntry
{
    int number = 0; // function key, 1 for F1
    QString text;
    bool enabled = true;
    bool repeat = false;
};

struct ScreenCell
{
    char16_t ch = u' ';
    int fg = 7;
    int bg = 0;

    bool operator==(const ScreenCell &) const = default;
};

// The value in printf style ("." as decimal point whatever the locale): a format made of digits
// and one point gets an "f", a missing "%" is put in front; anything but one final f, F, e, E,
// g or G conversion with flags, width and precision (each at most 127) gives the general form.
QString formatAnalogValue(double value, const QString &format);

// The first max characters of text, never half a surrogate pair.
QString clippedText(const QString &text, qsizetype max);
// The text of a message or question box as a window shows it: at most one screen's worth of
// characters and of lines.
QString clippedBoxText(const QString &text);

class UIProvider : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRows = 30;
    static constexpr int kColumns = 80;
    // Longer titles and function-key labels are clipped: every frame carries them.
    static constexpr int kMaxTitleChars = 256;
    static constexpr int kMaxLabelChars = kColumns;
    // The text of a message or question box: one screen.
    static constexpr int kMaxBoxTextChars = kRows * kColumns;
    static constexpr int kMaxBoxTextLines = kRows;

    explicit UIProvider(QObject *parent = nullptr);
    ~UIProvider() override;

    // Drawing primitives: no row offset, no signal.
    virtual void textOut(int row, int col, const QString &text, int fg, int bg);
    virtual void drawDigital(int row, int col, bool value, const QString &trueText, const QString &falseText,
                             int bg);
    virtual void drawAnalog(int row, int col, const QString &text, int fg, int bg);
    virtual void clearRect(int row, int col, int width, int height);
    virtual void clearScreen();

    // What the script's functions use: the row offset applies, then needsRepaint.
    void outputText(const QString &text, int row, int col);
    void outputTextAt(int row, int col, const QString &text);
    void outputFText(const QString &text, int row, int col, int size, int attr);
    void outputDigital(bool value, int row, int col, const QString &trueText, const QString &falseText);
    void outputAnalog(double value, int row, int col, double min, double max, double minValid,
                      double maxValid, const QString &format);
    void outputHexDump(int row, int col, const QString &data, int len);
    void clearFText(const QString &text, int row, int col, int size, int attr);
    void clearRectangle(int row, int col, int width, int height);
    void blankScreen();
    void showInfo(const QString &title, const QString &text);

    void setTitle(const QString &text);
    void setMenuTitle(const QString &text);
    void setColor(int fg, int bg);
    void setItem(int number, const QString &text, bool enabled);
    void setItemRepeat(int number, bool repeat);
    void setMenu(int handle);
    void setScreen(int id, bool cyclic);
    void setRowOffset(int offset) { rowOffset = offset; }
    void setLineCount(int count) { lineCount = count; }

    // The cells of one row as text (a view's or a test's convenience).
    QString rowText(int row) const;

    int screenId = -1;
    bool cyclic = false;
    QString title;
    int foreColor = 7;
    int backColor = 0;
    int menuHandle = -1;
    QString menuTitle;
    QList<MenuItemEntry> items;
    std::array<std::array<ScreenCell, kColumns>, kRows> cells;
    int rowOffset = 0;
    int lineCount = 0;

signals:
    void screenChanged();
    void menuChanged();
    void needsRepaint();
    void showMessageBox(const QString &title, const QString &text);
    void showInfoBox(const QString &title, const QString &text);
};

} // namespace Inpa
