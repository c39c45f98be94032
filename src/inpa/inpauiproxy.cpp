/*
 * A UIProvider whose frame is always empty and whose flush and delivery methods do nothing.
 */
#include "inpa/inpauiproxy.h"

InpaUIProxy::InpaUIProxy(QObject *parent) : Inpa::UIProvider(parent) {}

InpaUIProxy::~InpaUIProxy() = default;

QString InpaUIProxy::buildFrame() const
{
    return QString();
}

void InpaUIProxy::flushIfChanged() {}

void InpaUIProxy::scheduleFlush() {}

void InpaUIProxy::flushFrame() {}

void InpaUIProxy::deliverScheduled() {}
