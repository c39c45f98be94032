/*
 * Declares the title bar of the frameless sub-window and the colour constants its style sheets
 * use; the bar emits minimise, maximise and close requests and moves its parent when dragged.
 */
#pragma once
#include <QPoint>
#include <QWidget>

class QLabel;
class QToolButton;

// Colours of the frameless sub-window chrome.
namespace chromeColors {
// Colour strings inserted into the title bar's style sheets with QString::arg.
inline constexpr const char *inactiveBackground = "#181c23";
inline constexpr const char *activeBackground = "#1e2330";
inline constexpr const char *text = "#e8ecf2";
inline constexpr const char *buttonHover = "#3c3c3c";
inline constexpr const char *closeHover = "#e81123";
} // namespace chromeColors

// Title bar of a KorvuSubWindow: drags its parent, double-click toggles maximised.
class KorvuTitleBar : public QWidget
{
    Q_OBJECT
public:
    explicit KorvuTitleBar(QWidget *parent = nullptr);
    ~KorvuTitleBar() override;

    void setActive(bool active);
    bool isActive() const { return m_active; }
    QLabel *titleLabel() const { return m_title; }

signals:
    void minimizeRequested();
    void maximizeRequested();
    void closeRequested();

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void refreshStyle();

    QLabel *m_title = nullptr;
    QToolButton *m_minimize = nullptr;
    QToolButton *m_maximize = nullptr;
    QToolButton *m_close = nullptr;
    // Starts true, so a bar counts as active until setActive says otherwise.
    bool m_active = true;
    bool m_dragging = false;
    // Offset of the grab point from the parent's top-left corner, stored on a left press.
    QPoint m_dragOffset;
};
