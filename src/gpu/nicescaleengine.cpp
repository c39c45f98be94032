#include "nicescaleengine.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxSubTicks = 100;

double niceStep(double raw)
{
    if (!(raw > 0) || !std::isfinite(raw))
        return 1.0;
    const double m = std::pow(10.0, std::floor(std::log10(raw)));
    const double r = raw / m;
    if (r <= 1.5)
        return m;
    if (r <= 3.5)
        return m * 2;
    if (r <= 7.5)
        return m * 5;
    return m * 10;
}

} // namespace

TickSet NiceScaleEngine::divideScale(double min, double max, double length, double spacing) const
{
    double a = min;
    double b = max;
    // Non-finite bounds (a garbage reading) get a set range instead of an endless tick loop.
    if (!std::isfinite(a) && !std::isfinite(b)) {
        a = 0.0;
        b = 1.0;
    } else if (!std::isfinite(a)) {
        a = b - 1.0;
    } else if (!std::isfinite(b)) {
        b = a + 1.0;
    }
    if (a >= b) {
        // +-1 vanishes in rounding for very large values: widen by a relative amount there.
        const double d = std::max(1.0, std::fabs(a) * 1e-12);
        b = a + d;
        a = a - d;
    }
    if (margin > 0) {
        const double d = (b - a) * margin;
        a -= d;
        b += d;
    }
    if (includeReference && std::isfinite(reference)) {
        a = std::min(reference, a);
        b = std::max(reference, b);
    }

    int n = 2;
    if (length > 0 && spacing > 0 && std::isfinite(length / spacing))
        n = int(std::clamp(length / spacing, 2.0, double(NiceScaleEngine::MaxMajorTicks - 1)));
    // Halves keep the span finite for bounds near the ends of the double range.
    const double halfSpan = b * 0.5 - a * 0.5;
    double step = niceStep(halfSpan * 2 / n);
    // More intervals than the cap (a span that overflows), or a step too small to move the value
    // (1e17 + 1 == 1e17): widen the step, so the tick loop below always ends.
    const auto tooMany = [&](double s) {
        return !(halfSpan / s * 2 <= MaxMajorTicks - 1) || a + s == a || b + s == b;
    };
    if (!(halfSpan / step * 2 <= MaxMajorTicks - 1))
        step = niceStep(halfSpan / (MaxMajorTicks - 1) * 2);
    for (int guard = 0; guard < 64 && tooMany(step); ++guard)
        step = niceStep(step * 2.0);
    if (!std::isfinite(step) || step <= 0 || tooMany(step)) {
        TickSet coarse;
        coarse.lower = a;
        coarse.upper = b;
        coarse.ticks[TickSet::Major] = {a, b};
        return coarse;
    }

    const double roundedA = std::floor(a / step) * step;
    const double roundedB = std::ceil(b / step) * step;
    if (std::isfinite(roundedA) && std::isfinite(roundedB)) {
        a = roundedA;
        b = roundedB;
    }
    if (b <= a)
        b = a + step;

    TickSet result;
    result.lower = a;
    result.upper = b;
    QList<double> &major = result.ticks[TickSet::Major];
    const double end = b + step * 0.001;
    for (double v = a; v <= end && major.size() < MaxMajorTicks; v += step)
        major.append(v);

    QList<double> &medium = result.ticks[TickSet::Medium];
    const int mediumCount = std::min(mediumTicks, kMaxSubTicks);
    if (mediumCount >= 1 && major.size() >= 2) {
        for (int i = 0; i + 1 < major.size(); ++i) {
            const double w = major[i];
            const double v = major[i + 1];
            for (int j = 1; j <= mediumCount; ++j)
                medium.append(w + j * (v - w) / (mediumCount + 1));
        }
    }

    const int minorCount = std::min(minorTicks, kMaxSubTicks);
    if (minorCount >= 1) {
        QList<double> merged = major + medium;
        std::sort(merged.begin(), merged.end());
        QList<double> &minor = result.ticks[TickSet::Minor];
        for (int i = 0; i + 1 < merged.size(); ++i) {
            const double c = merged[i];
            const double e = merged[i + 1];
            for (int j = 1; j <= minorCount; ++j)
                minor.append(c + j * (e - c) / (minorCount + 1));
        }
    }
    return result;
}
