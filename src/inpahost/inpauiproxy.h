#pragma once
// The screen model a running INPA script draws into, published as plain-text frames: title line,
// 30 rows of 80 characters and the menu line. Every burst of model changes gives one frame, built
// once control is back in the runner thread's event loop (or from the VM's slice hook during a
// long block). However many changes a block makes, at most two calls are queued for them.
// Runner thread only.
#include "inpaengine/uiprovider.h"

#include <QObject>
#include <QString>

class InpaUIProxy : public Inpa::UIProvider
{
    Q_OBJECT

public:
    static constexpr int kFrameReserve = 2754;

    explicit InpaUIProxy(QObject *parent = nullptr);
    ~InpaUIProxy() override;

    // The frame of the model as it is now.
    QString buildFrame() const;
    // Publishes a frame now when the model changed since the last one (the VM's slice hook).
    void flushIfChanged();

public slots:
    void scheduleFlush();
    void flushFrame();

signals:
    void frameReady(const QString &asciiFrame);

private slots:
    void deliverScheduled();

private:
    void noteChange();

    bool m_scheduleQueued = false; // a scheduleFlush call is queued
    bool m_flushPending = false;
    bool m_changed = false;
};
