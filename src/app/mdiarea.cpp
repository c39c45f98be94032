#include "mdiarea.h"

#include <QDir>
#include <QSaveFile>

MdiArea::MdiArea(QWidget *parent) : QMdiArea(parent)
{
    // Records where the program was started from.
    QSaveFile marker(QDir::current().filePath(QStringLiteral("data2.txt")));
    if (marker.open(QIODevice::WriteOnly)) {
        marker.write(QDir::currentPath().toUtf8());
        marker.commit();
    }

    if (!m_backgroundPixmap.load(QDir::current().filePath(QStringLiteral("logo.jpg"))))
        m_backgroundPixmap.load(QDir::current().filePath(QStringLiteral("logo.png")));

    m_resizeTimer.setSingleShot(true);
    connect(&m_resizeTimer, &QTimer::timeout, this, &MdiArea::resizeDone);

    if (!m_backgroundPixmap.isNull())
        setBackground(QBrush(m_backgroundPixmap));
}

MdiArea::~MdiArea() = default;

void MdiArea::resizeEvent(QResizeEvent *event)
{
    m_resizeTimer.start(100);
    QMdiArea::resizeEvent(event);
}

void MdiArea::resizeDone()
{
    if (!m_backgroundPixmap.isNull())
        setBackground(QBrush(m_backgroundPixmap.scaledToWidth(width(), Qt::SmoothTransformation)));
    viewport()->update();
}
