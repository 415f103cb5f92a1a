// SPDX-License-Identifier: MIT
// The markers passed by the last advance, in the order they were passed.
#include <algorithm>
#include <cmath>

#include "kynema/coreanimation.h"
#include "kynema/mixer.h"

void KynMixer::AppendMarkers(int animationId, const KynCoreAnimation& animation,
                             const KynAnimation::Span& span, bool wraps,
                             KynMarkerEvents& events) const {
    const KynCoreMarkers& markers = animation.GetMarkers();
    const double length = span.to - span.from;
    if (markers.empty() || length == 0.0 || std::isnan(length)) return;
    const double duration = animation.duration;
    auto add = [&](const KynCoreMarker& marker, double at) {
        const double late = std::fabs(span.to - at) / std::fabs(length) * double(lastDeltaTime);
        events.push_back({animationId, &marker, static_cast<float>(late)});
    };
    if (!wraps || !(duration > 0.0)) {
        // Within the one run of the animation; an action passes its end
        // markers only when it ended there.
        for (const KynCoreMarker& marker : markers) {
            const double at = marker.time;
            const bool passed =
                length > 0.0
                    ? span.from <= at && (at < span.to || (span.throughEnd && at <= span.to))
                    : (span.to < at || (span.throughEnd && span.to <= at)) && at <= span.from;
            if (passed) add(marker, at);
        }
        return;
    }
    // A cycle's markers within its duration, lap after lap in the direction
    // of play; markers after it are never reached. A marker at the duration
    // stands at its lap's end: forward it is passed by the step that reaches
    // that end (as an action's end markers are), not by the step that leaves
    // the next lap's start, so that a cycle started at 0 does not pass it at
    // once and a step that ends on the lap's end passes it once.
    auto lap = [&](double start, auto&& visit) {
        for (const KynCoreMarker& marker : markers)
            if (marker.time >= 0.0f && double(marker.time) <= duration)
                visit(marker, start + double(marker.time));
    };
    if (length > 0.0) {
        for (double k = std::floor(span.from / duration); k * duration < span.to; ++k)
            lap(k * duration, [&](const KynCoreMarker& marker, double at) {
                const bool passed = double(marker.time) == duration
                                        ? span.from < at && at <= span.to
                                        : span.from <= at && at < span.to;
                if (passed) add(marker, at);
            });
    } else {
        for (double k = std::floor(span.from / duration); (k + 1.0) * duration > span.to; --k) {
            // Backwards: the markers of a lap from its last.
            for (auto m = markers.rbegin(); m != markers.rend(); ++m) {
                const double at = k * duration + double(m->time);
                if (m->time >= 0.0f && double(m->time) <= duration && span.to < at &&
                    at <= span.from)
                    add(*m, at);
            }
        }
    }
}

void KynMixer::CollectMarkers(KynMarkerEvents& events) const {
    events.clear();
    for (const auto& cycle : cycles)
        AppendMarkers(cycle->GetAnimationId(), *cycle->GetCoreAnimation(), cycle->span, true,
                      events);
    for (const auto& action : actions)
        AppendMarkers(action->GetAnimationId(), *action->GetCoreAnimation(), action->span, false,
                      events);
    for (const EndedAction& ended : endedSpans)
        AppendMarkers(ended.animationId, *ended.coreAnimation, ended.span, false, events);
    // Earliest first, then by animation and marker order: a total order (an
    // id names one core animation), so the unstable (and allocation-free)
    // sort gives one result.
    std::sort(events.begin(), events.end(), [](const KynMarkerEvent& a, const KynMarkerEvent& b) {
        if (a.late != b.late) return a.late > b.late;
        if (a.animationId != b.animationId) return a.animationId < b.animationId;
        return KynCoreMarkerOrder()(*a.marker, *b.marker);
    });
}
