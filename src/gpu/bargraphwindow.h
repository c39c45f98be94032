#pragma once
#include <QStringList>
#include <QWidget>

class QLabel;

// Opens the bar graph page (bargraph-new.html, else bargraph.html) and the D3 bar chart in the
// system's browser and lists in one label what was opened.
class BarGraphWindow : public QWidget
{
    Q_OBJECT
public:
    explicit BarGraphWindow(QWidget *parent = nullptr);

private:
    void openD3Chart(const QString &path);
    void showResult();

    QLabel *m_label = nullptr;
    QStringList m_opened;
};
