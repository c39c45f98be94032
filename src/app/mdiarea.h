#pragma once
#include <QMdiArea>
#include <QPixmap>
#include <QTimer>

// The main window's central MDI area: a background picture rescaled to the area's width
// shortly after the area stops changing size.
class MdiArea : public QMdiArea
{
    Q_OBJECT
public:
    explicit MdiArea(QWidget *parent = nullptr);
    ~MdiArea() override;

    bool hasBackgroundPicture() const { return !m_backgroundPixmap.isNull(); }

public slots:
    void resizeDone();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPixmap m_backgroundPixmap;
    QTimer m_resizeTimer;
};
