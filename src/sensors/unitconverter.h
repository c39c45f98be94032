#pragma once
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

// Unit names and numbers of the Innovate configuration, the quantity each unit measures, and the
// few conversions between them. The table never changes after construction.
class UnitConverter : public QObject
{
    Q_OBJECT
public:
    // The unit number the configuration files use for an input without a unit.
    static constexpr int NoUnit = -999;
    // What convert() returns for a pair it does not support.
    static constexpr double Unsupported = -999.0;

    explicit UnitConverter(QObject *parent = nullptr);

    // The unit's name, empty when the id is unknown.
    QString unitName(int id) const;
    // The smallest id with exactly this name, -1 when there is none.
    int unitId(const QString &name) const;
    // The unit's quantity, 0 (temperature) when the id has none.
    int quantityOf(int id) const;
    // The unit names offered for a quantity, in menu order.
    QStringList unitsForQuantity(int quantity) const;
    // The value in unit `to`, or Unsupported when the pair has no conversion.
    double convert(int from, int to, float value) const;
    // Whether convert() has a conversion for the pair (Unsupported is a valid-looking number).
    bool canConvert(int from, int to) const;

private:
    QMap<int, QString> m_names;
    QMap<int, int> m_quantities;
};
