#pragma once
#include "gaugedef.h"

#include <QList>
#include <QMultiMap>
#include <QObject>
#include <QPair>
#include <QVariantMap>

// Holder of named gauge definitions and layouts. Nothing fills or reads it yet, and no file backs it.
class GaugeDefManager : public QObject
{
    Q_OBJECT
public:
    struct Layout
    {
        QString name;
        QList<QPair<QString, QVariantMap>> gauges;
    };

    explicit GaugeDefManager(QObject *parent = nullptr);

private:
    QMultiMap<QString, GaugeDef> m_definitions;
    QMultiMap<QString, Layout> m_layouts;
};

Q_DECLARE_METATYPE(GaugeDefManager *)
