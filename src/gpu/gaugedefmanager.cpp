/*
 * Registers the GaugeDefManager pointer metatype during static initialization and logs each
 * manager's creation.
 */
#include "gaugedefmanager.h"
#include "base/klog.h"

namespace {
const int kMetaTypeId = qRegisterMetaType<GaugeDefManager *>("GaugeDefManager*");
}

GaugeDefManager::GaugeDefManager(QObject *parent) : QObject(parent)
{
    Q_UNUSED(kMetaTypeId);
    KLOG_DEBUG("gauges", "GaugeDefManager created");
}
