#pragma once
// snprintf in the C locale, so a German process still writes "3.14". The caller checks the
// format: it must hold exactly one conversion that takes a value of type T.
#include <QByteArray>

#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <locale.h>
#else
#include <clocale>
#include <locale.h>
#endif

namespace Inpa {

// At most N - 1 bytes of output; longer output is cut.
template <int N, typename T> QByteArray formatC(const char *spec, T value)
{
    char buffer[N] = {};
#ifdef Q_OS_WIN
    static const _locale_t cLocale = _create_locale(LC_ALL, "C");
    _snprintf_l(buffer, sizeof buffer - 1, spec, cLocale, value);
#else
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const locale_t previous = uselocale(cLocale);
    std::snprintf(buffer, sizeof buffer, spec, value);
    uselocale(previous);
#endif
    return QByteArray(buffer, qsizetype(qstrnlen(buffer, sizeof buffer)));
}

} // namespace Inpa
