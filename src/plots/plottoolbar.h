#pragma once
#include <QToolBar>

class QToolButton;

// The toolbar of the curve plot windows: zoom out, zoom in, preferences, clear and a fifth
// button for the zoom mode. The icons are drawn in the palette's text colour, so they stay
// readable in every theme.
class PlotToolBar : public QToolBar
{
    Q_OBJECT
public:
    enum Button
    {
        ZoomOut,
        ZoomIn,
        Preferences,
        Delete,
        Zoom
    };

    explicit PlotToolBar(QWidget *parent = nullptr);

    QToolButton *button(Button which) const { return m_buttons[which]; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void paintIcons();

    QToolButton *m_buttons[5] = {};
};
