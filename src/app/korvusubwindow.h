/*
 * Declares the frameless MDI sub-window with its own title bar and eight resize grips; both are
 * children of the window, exposed through read-only accessors.
 */
#pragma once
#include <QList>
#include <QMdiSubWindow>

class KorvuTitleBar;
class ResizeHandle;

// A frameless MDI sub-window that draws its own title bar and eight resize grips.
class KorvuSubWindow : public QMdiSubWindow
{
    Q_OBJECT
public:
    explicit KorvuSubWindow(QWidget *parent = nullptr);
    ~KorvuSubWindow() override;

    KorvuTitleBar *titleBar() const { return m_titleBar; }
    const QList<ResizeHandle *> &resizeHandles() const { return m_grips; }

public slots:
    void updateActiveState();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void createResizeHandles();
    void layoutResizeHandles();
    void updateContentMargins();

    KorvuTitleBar *m_titleBar = nullptr;
    // The eight grips, in the fixed edge order the layout code indexes them by.
    QList<ResizeHandle *> m_grips;
};
