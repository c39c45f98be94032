#pragma once
#include <QWidget>

class QLabel;

// Opens www/webview.html in the system's browser and says in one label what happened.
class WebViewWindow : public QWidget
{
    Q_OBJECT
public:
    explicit WebViewWindow(QWidget *parent = nullptr);

    // The styled label both HTML chart windows report in.
    static QLabel *addReportLabel(QWidget *window);
};
