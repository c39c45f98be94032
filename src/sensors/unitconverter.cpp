/*
 * Builds two id-keyed maps, unit names and unit quantities, from a fixed table at construction and
 * answers lookups from them. Conversions are a switch over the pair, keyed from * 100 + to. Each
 * pair is computed in either single or double precision.
 */
#include "sensors/unitconverter.h"

UnitConverter::UnitConverter(QObject *parent) : QObject(parent)
{
    struct Unit
    {
        int id;
        const char *name;
        int quantity; // -1: none
    };
    // Ids 12 and 13 share the name "%"; 13 has no quantity, so quantityOf(13) falls back to 0.
    static const Unit units[] = {
        {0, "degC", 0}, {1, "degF", 0}, {2, "bar", 1},  {3, "PSI", 1}, {4, "inHG", 1},
        {5, "Hz", 2},   {6, "RPM", 2},  {7, "km/h", 3}, {8, "mph", 3}, {9, "kPa", 1},
        {10, "g", 5},   {11, "V", 6},   {12, "%", 7},   {13, "%", -1},
    };
    for (const Unit &unit : units) {
        m_names.insert(unit.id, QString::fromLatin1(unit.name));
        if (unit.quantity >= 0)
            m_quantities.insert(unit.id, unit.quantity);
    }
    // Inputs without a unit (-999) get quantity 8, for which unitsForQuantity offers no names.
    m_quantities.insert(NoUnit, 8);
}

QString UnitConverter::unitName(int id) const
{
    return m_names.value(id);
}

int UnitConverter::unitId(const QString &name) const
{
    // QMap iterates in ascending key order, so "%" yields 12, not 13.
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it) {
        if (it.value() == name)
            return it.key();
    }
    return -1;
}

int UnitConverter::quantityOf(int id) const
{
    return m_quantities.value(id, 0);
}

QStringList UnitConverter::unitsForQuantity(int quantity) const
{
    // Quantities 6, 7 and 8 and any unknown value give an empty list.
    switch (quantity) {
    case 0:
        return {QStringLiteral("degC"), QStringLiteral("degF")};
    case 1:
        return {QStringLiteral("bar"), QStringLiteral("PSI"), QStringLiteral("kPa"), QStringLiteral("inHG")};
    case 2:
        return {QStringLiteral("RPM"), QStringLiteral("Hz")};
    case 3:
        return {QStringLiteral("km/h"), QStringLiteral("mph")};
    case 4:
        return {QStringLiteral("AFR")};
    case 5:
        return {QStringLiteral("g")};
    default:
        return {};
    }
}

namespace {
// Single precision: formed in float, then widened. Double precision: widened first.
double single(float value, float factor, float offset = 0.0f)
{
    // Example: 100 degC gives 100 * 1.8f + 32 = 212, computed in float and then widened.
    const float result = value * factor + offset;
    return double(result);
}
} // namespace

double UnitConverter::convert(int from, int to, float value) const
{
    // Ids outside 0..99 would alias other pairs in the switch.
    if (from < 0 || from > 99 || to < 0 || to > 99)
        return Unsupported;
    // Example: bar to kPa is 2 * 100 + 9 = 209; the range check above keeps keys unique.
    switch (from * 100 + to) {
    case 0 * 100 + 1: // degC -> degF
        return single(value, 1.8f, 32.0f);
    case 2 * 100 + 3: // bar -> PSI
        return double(value) * 14.5037738007;
    case 2 * 100 + 4: // bar -> inHG
        return double(value) * 29.52998307099999;
    case 2 * 100 + 9: // bar -> kPa
        return single(value, 100.0f);
    case 3 * 100 + 9: // PSI -> kPa
        return double(value) * 6.894757;
    case 6 * 100 + 5: // RPM -> Hz
        return double(value) * 0.0166666666666667;
    case 7 * 100 + 8: // km/h -> mph
        return double(value) * 0.6213712;
    case 9 * 100 + 3: // kPa -> PSI
        // Divided in float and then widened, unlike PSI to kPa, which multiplies in double.
        return double(value / 6.8947573f);
    case 9 * 100 + 2: // kPa -> bar
        return single(value, 0.01f);
    default:
        return Unsupported;
    }
}

bool UnitConverter::canConvert(int from, int to) const
{
    // Probing with 0 works because every supported pair maps 0 to 0 or 32, never to -999.
    return convert(from, to, 0.0f) != Unsupported;
}
