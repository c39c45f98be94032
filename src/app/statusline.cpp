/*
 * StatusProblemLabel draws its text on one line, cut to fit, and asks for no less width than its
 * head. StatusLineFit watches a status bar and the labels it added. It recomputes the visible
 * labels' maximum widths when the message changes, when the bar is resized or its font changes,
 * and when a label is shown or hidden. With no message, or no visible label, every limit is
 * lifted.
 */
#include "app/statusline.h"

#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>

StatusProblemLabel::StatusProblemLabel(QWidget *parent) : QLabel(parent)
{
    // Plain text, so that measuring the head and cutting the text both work on the characters as
    // written.
    setTextFormat(Qt::PlainText);
}

QSize StatusProblemLabel::minimumSizeHint() const
{
    const QString whole = text();
    const qsizetype colon = whole.indexOf(QLatin1String(": "));
    // For "Port busy: COM3 in use" the head is "Port busy…". Text without ": " is its own head.
    // The result is capped at sizeHint's width, so a short text never asks for more than its full
    // size.
    const QString head = colon < 0 ? whole : whole.left(colon) + QStringLiteral("…");
    const QMargins m = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(head) + m.left() + m.right() + 2 * margin();
    return {std::min(width, sizeHint().width()), QLabel::minimumSizeHint().height()};
}

void StatusProblemLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The text is cut at its end to the width inside contents margins and margin(), and drawn on a
    // single line.
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shown, foregroundRole());
}

StatusLineFit::StatusLineFit(QStatusBar *bar) : QObject(bar), m_bar(bar)
{
    connect(bar, &QStatusBar::messageChanged, this, &StatusLineFit::fit);
    bar->installEventFilter(this);
}

StatusProblemLabel *StatusLineFit::addLabel(const QString &objectName)
{
    auto *label = new StatusProblemLabel(m_bar);
    label->setObjectName(objectName);
    m_bar->addPermanentWidget(label);
    m_labels.append(label);
    label->installEventFilter(this);
    return label;
}

bool StatusLineFit::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // For the bar, resizes and font changes matter; for each label, only being shown or hidden
    // within the bar.
    if ((watched == m_bar && (type == QEvent::Resize || type == QEvent::FontChange)) ||
        (watched != m_bar && (type == QEvent::ShowToParent || type == QEvent::HideToParent)))
        fit();
    return QObject::eventFilter(watched, event);
}

void StatusLineFit::fit()
{
    QList<StatusProblemLabel *> shown;
    for (StatusProblemLabel *label : std::as_const(m_labels)) {
        // isHidden rather than isVisible: a label not hidden on purpose counts even while the bar
        // itself is not shown.
        if (!label->isHidden())
            shown.append(label);
    }
    const QString message = m_bar->currentMessage();
    if (message.isEmpty() || shown.isEmpty()) {
        for (StatusProblemLabel *label : std::as_const(m_labels))
            label->setMaximumWidth(QWIDGETSIZE_MAX);
        return;
    }
    // Each label takes what it needs of the room when all fit, else an equal share of it (the
    // smaller ones first, which may leave more to the others); never less than its head.
    std::sort(shown.begin(), shown.end(),
              [](const QLabel *a, const QLabel *b) { return a->sizeHint().width() < b->sizeHint().width(); });
    // Example: room 300 and hint widths 50, 200 and 400. The first label gets min(50, 300/3) = 50,
    // leaving 250. The second gets min(200, 250/2) = 125, leaving 125, and the third gets 125.
    // max() keeps each label at least as wide as its head, even if that uses up room meant for the
    // others.
    const auto share = [&shown](int room) {
        for (qsizetype i = 0; i < shown.size(); ++i) {
            StatusProblemLabel *label = shown.at(i);
            const int width = std::max(label->minimumSizeHint().width(),
                                       std::min(label->sizeHint().width(), room / int(shown.size() - i)));
            label->setMaximumWidth(width);
            room -= width;
        }
    };
    // The message is drawn from 6 px to the first permanent widget: first a guess at the bar's own
    // margins, spacing and size grip, then what the laid out bar still lacks.
    const int needed = 6 + m_bar->fontMetrics().horizontalAdvance(message) + 8;
    // 24 px per label and 20 px for the rest are the guessed margins, spacing and size grip.
    int room = m_bar->width() - needed - 24 * int(shown.size()) - 20;
    share(room);
    // Only a visible bar has real geometry. After layout, if the first label starts left of the
    // end of the message, the labels' widths are shared again minus the lack. With needed 200, the
    // first label at x = 180 and 400 px used, the new room is 380.
    if (QLayout *layout = m_bar->layout(); layout && m_bar->isVisible()) {
        layout->activate();
        int first = m_bar->width();
        int used = 0;
        for (const StatusProblemLabel *label : std::as_const(shown)) {
            first = std::min(first, label->x());
            used += label->width();
        }
        if (first < needed) {
            room = used - (needed - first);
            share(room);
        }
    }
}
