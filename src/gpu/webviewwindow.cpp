/*
 * Builds one styled rich-text label, looks up webview.html through LocalPages and hands it to the
 * system browser, then writes into the label whether that worked. A missing page, a false result
 * from opening, or any exception each end with an error text in the label and a warning in the
 * log.
 */
#include "webviewwindow.h"
#include "localpages.h"

#include <QDebug>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>
#include <exception>

QLabel *WebViewWindow::addReportLabel(QWidget *window)
{
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(20, 20, 20, 20);
    auto *label = new QLabel(window);
    label->setObjectName(QStringLiteral("reportLabel"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    // Rich text so the constructor's h2 and p markup renders; paths and exception texts are
    // escaped with toHtmlEscaped before they go in.
    label->setTextFormat(Qt::RichText);
    label->setStyleSheet(QStringLiteral("QLabel {   background-color: #2a2a2a;   color: #e0e0e0;   "
                                        "padding: 20px;   border-radius: 8px;   font-size: 12pt; }"));
    layout->addWidget(label);
    window->setMinimumSize(400, 200);
    window->resize(500, 300);
    return label;
}

WebViewWindow::WebViewWindow(QWidget *parent) : QWidget(parent)
{
    QLabel *label = addReportLabel(this);
    const QString path = LocalPages::find(QStringLiteral("webview.html"));
    if (path.isEmpty()) {
        qWarning("WebViewWindow: Could not find webview.html");
        label->setText(
            QStringLiteral("<h2>Error</h2><p>Could not find <code>www/webview.html</code></p><p><b>Expected "
                           "locations:</b></p><ul style='text-align: left;'><li>Next to executable: "
                           "www/webview.html</li><li>Source directory: src/www/webview.html</li></ul>"));
        // Only the error text is shown and no browser is tried.
        return;
    }
    // Exceptions from opening become an error text instead of leaving the constructor.
    try {
        if (LocalPages::open(path)) {
            label->setText(QStringLiteral("<h2>Browser Opened</h2><p>Opened <b>webview.html</b> in your "
                                          "default browser.</p><p><small>Path: %1</small></p>")
                               .arg(path.toHtmlEscaped()));
        } else {
            qWarning("WebViewWindow: Could not launch browser");
            label->setText(QStringLiteral("<h2>Error</h2><p>Could not launch system browser.</p>"));
        }
    } catch (const std::exception &e) {
        qWarning() << "WebViewWindow: Exception opening browser:" << e.what();
        label->setText(QStringLiteral("<h2>Error</h2><p>Exception: %1</p>")
                           .arg(QString::fromLocal8Bit(e.what()).toHtmlEscaped()));
    } catch (...) {
        qWarning("WebViewWindow: Failed to open browser");
        label->setText(QStringLiteral("<h2>Error</h2><p>Failed to open browser (unknown error).</p>"));
    }
}
