/*
 * Finds the bar graph page and the D3 chart page, opens the first at once and the second after a
 * short delay, and collects the name of each page that opened in m_opened. The label shows a
 * waiting message until the chart attempt is done; then showResult lists what opened, or shows an
 * error when nothing did.
 */
#include "bargraphwindow.h"
#include "localpages.h"
#include "webviewwindow.h"

#include <QDebug>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <exception>

namespace {
// Lets the browser take the first page before the second arrives.
constexpr int kSecondPageDelayMs = 200;
} // namespace

BarGraphWindow::BarGraphWindow(QWidget *parent) : QWidget(parent)
{
    m_label = WebViewWindow::addReportLabel(this);
    // bargraph.html is looked up only when bargraph-new.html is not found.
    QString barPage = LocalPages::find(QStringLiteral("bargraph-new.html"));
    if (barPage.isEmpty())
        barPage = LocalPages::find(QStringLiteral("bargraph.html"));
    const QString chartPage = LocalPages::find(QStringLiteral("barchart/index.html"));
    if (!barPage.isEmpty()) {
        // An exception while opening is logged and counts as the page not opened, so the window is
        // still built.
        try {
            if (LocalPages::open(barPage))
                m_opened << QStringLiteral("<b>%1</b>").arg(QFileInfo(barPage).fileName().toHtmlEscaped());
        } catch (const std::exception &e) {
            qWarning() << "BarGraphWindow: Exception opening browser:" << e.what();
        } catch (...) {
            qWarning("BarGraphWindow: Failed to open browser");
        }
    }
    // With no chart page there is nothing to wait for, so the result shows at once.
    if (chartPage.isEmpty()) {
        showResult();
        return;
    }
    // If the first page did not open, the error is held back until the chart attempt, so it shows
    // only when both fail.
    if (m_opened.isEmpty())
        m_label->setText(tr("<h2>Opening the bar chart…</h2>"));
    else
        showResult();
    // With the window as context, the call is dropped if the window is destroyed before the delay
    // ends. chartPage is captured by value.
    QTimer::singleShot(kSecondPageDelayMs, this, [this, chartPage] { openD3Chart(chartPage); });
}

void BarGraphWindow::openD3Chart(const QString &path)
{
    try {
        if (LocalPages::open(path))
            m_opened << QStringLiteral("<b>D3 Bar Chart</b>");
    } catch (const std::exception &e) {
        qWarning() << "BarGraphWindow: Exception opening D3 chart:" << e.what();
    } catch (...) {
        qWarning("BarGraphWindow: Failed to open D3 chart");
    }
    // Runs whether or not the chart opened, replacing the waiting message.
    showResult();
}

void BarGraphWindow::showResult()
{
    if (m_opened.isEmpty()) {
        qWarning("BarGraphWindow: Could not find any bar graph files");
        m_label->setText(QStringLiteral(
            "<h2>Error</h2><p>Could not find any bar graph visualization files.</p><p><b>Expected "
            "locations:</b></p><ul style='text-align: left;'><li>www/bargraph-new.html</li>"
            "<li>www/barchart/index.html</li></ul>"));
        return;
    }
    // Each opened name becomes one list item: ["a", "b"] gives <li>a</li><li>b</li>.
    m_label->setText(QStringLiteral("<h2>Browsers Opened</h2><p>Opened the following visualizations:</p>"
                                    "<ul style='text-align: left;'>%1</ul><p><small>Both connect to "
                                    "WebSocket port 22222</small></p>")
                         .arg(QStringLiteral("<li>") + m_opened.join(QStringLiteral("</li><li>")) +
                              QStringLiteral("</li>")));
}
