/*
 * A title bar for the sub-window chrome: a stretching title label and three glyph buttons that
 * only emit signals and leave the parent to act. Colours come from style sheets built from the
 * chromeColors constants, and the background switches with the active state. Pressing the left
 * button and moving drags the parent, keeping the grab point at a fixed offset from its corner. A
 * double-click asks for maximise.
 */
#include "korvutitlebar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>

namespace {

QToolButton *makeButton(QWidget *parent, QChar glyph, const QString &styleSheet)
{
    auto *button = new QToolButton(parent);
    button->setText(glyph);
    // Square buttons matching the default bar height.
    button->setFixedSize(28, 28);
    button->setStyleSheet(styleSheet);
    return button;
}

} // namespace

KorvuTitleBar::KorvuTitleBar(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(28);
    // Given its own cursor, so the bar shows an arrow whatever cursor its parent sets.
    setCursor(Qt::ArrowCursor);

    m_title = new QLabel(this);
    m_title->setStyleSheet(
        QStringLiteral("color:%1; background:transparent; padding-left:6px;").arg(chromeColors::text));

    const QString buttonStyle = QStringLiteral("QToolButton { color:%1; background:transparent; border:none; "
                                               "font-size:12px; }QToolButton:hover { background:%2; }")
                                    .arg(chromeColors::text, chromeColors::buttonHover);
    const QString closeStyle = QStringLiteral("QToolButton { color:%1; background:transparent; border:none; "
                                              "font-size:14px; }QToolButton:hover { background:%2; "
                                              "color:#ffffff; }")
                                   .arg(chromeColors::text, chromeColors::closeHover);
    m_minimize = makeButton(this, QChar(0x2014), buttonStyle);
    m_maximize = makeButton(this, QChar(0x25A1), buttonStyle);
    m_close = makeButton(this, QChar(0x00D7), closeStyle);
    connect(m_minimize, &QToolButton::clicked, this, &KorvuTitleBar::minimizeRequested);
    connect(m_maximize, &QToolButton::clicked, this, &KorvuTitleBar::maximizeRequested);
    connect(m_close, &QToolButton::clicked, this, &KorvuTitleBar::closeRequested);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_title, 1);
    layout->addWidget(m_minimize);
    layout->addWidget(m_maximize);
    layout->addWidget(m_close);

    refreshStyle();
    // The label takes the bar's font here, and event copies it again on later font or style
    // changes.
    m_title->setFont(font());
}

KorvuTitleBar::~KorvuTitleBar() = default;

void KorvuTitleBar::setActive(bool active)
{
    // Skips re-applying the style sheet when the state is unchanged; the constructor already
    // styled the initial active state.
    if (active == m_active)
        return;
    m_active = active;
    refreshStyle();
}

void KorvuTitleBar::refreshStyle()
{
    const char *background = m_active ? chromeColors::activeBackground : chromeColors::inactiveBackground;
    setStyleSheet(QStringLiteral("background-color:%1; border-bottom:1px solid #252c3a;").arg(background));
    // The height follows the style's title bar metric, keeping 28 when the style reports less than
    // 1.
    const int metric = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    setFixedHeight(metric < 1 ? 28 : metric);
}

bool KorvuTitleBar::event(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Events can reach the bar during construction, before the label exists.
        if (m_title)
            m_title->setFont(font());
    }
    return QWidget::event(event);
}

void KorvuTitleBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Example: pressing at global (500, 300) with the parent's corner at (100, 50) stores
        // (400, 250); moving to (520, 310) then moves the parent to (120, 60).
        m_dragging = true;
        if (QWidget *target = parentWidget())
            m_dragOffset = event->globalPosition().toPoint() - target->frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(event);
}

void KorvuTitleBar::mouseMoveEvent(QMouseEvent *event)
{
    // Requiring the held left button stops a drag whose release went to another widget.
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        if (QWidget *target = parentWidget())
            target->move(event->globalPosition().toPoint() - m_dragOffset);
    }
    QWidget::mouseMoveEvent(event);
}

void KorvuTitleBar::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void KorvuTitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The sub-window turns this into a toggle between maximised and normal.
    emit maximizeRequested();
    QWidget::mouseDoubleClickEvent(event);
}
