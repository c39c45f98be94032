#pragma once
#include <QTableView>

// The argument view of the Custom jobs window: copy with the standard shortcut; every other key
// is reported with the current index before the view handles it.
class CustomJobTableVIew : public QTableView
{
    Q_OBJECT
public:
    explicit CustomJobTableVIew(QWidget *parent = nullptr);

signals:
    void onKeyPressed(QKeyEvent *e, QModelIndex index);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
