#pragma once
// A stand-alone window for one INPA script: its title, the ten function-key labels of the current
// menu and a status line; F1 to F10 go to the scheduler. The screen model and the scheduler live
// on the engine's thread: the widget takes snapshots of the model through queued signals and
// posts the keys as queued calls. The host's own INPA window is what users see; this one serves
// manual checks.
#include "inpaengine/uiprovider.h"

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <memory>

struct IpoProgram;

namespace Inpa {

class MainScheduler;

// Carries snapshots of the screen model from the engine's thread to the widget.
class InpaWidgetRelay : public QObject
{
    Q_OBJECT

signals:
    void screenChanged(const QString &title);
    void menuChanged(const QList<Inpa::MenuItemEntry> &items);
};

class InpaWidget : public QWidget
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit InpaWidget(QWidget *parent = nullptr);
    ~InpaWidget() override;

    // Follows the model and sends keys to the scheduler (either may be none); the widget counts
    // as running while a scheduler is attached. Detach (attach with none) before either goes.
    void attach(UIProvider *ui, MainScheduler *scheduler);
    void setProgram(std::unique_ptr<IpoProgram> program);

    QString titleText() const { return m_title->text(); }
    QString statusText() const { return m_status->text(); }
    QList<QLabel *> keyLabels() const { return m_keys; }

    static QString keyStyle(bool enabled);

public slots:
    void onScreenChanged(const QString &title);
    void onMenuChanged(const QList<Inpa::MenuItemEntry> &items);
    void onNeedsRepaint();
    void onShowMessageBox(const QString &title, const QString &text);
    void onShowInfoBox(const QString &title, const QString &text);
    void onScriptExited();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void detach();

    QLabel *m_title;
    QFrame *m_screen;
    QList<QLabel *> m_keys;
    QLabel *m_status;
    std::unique_ptr<IpoProgram> m_program;
    UIProvider *m_ui = nullptr;
    QPointer<MainScheduler> m_scheduler;
    bool m_running = false;
    std::shared_ptr<InpaWidgetRelay> m_relay;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace Inpa

Q_DECLARE_METATYPE(Inpa::InpaWidget *)
