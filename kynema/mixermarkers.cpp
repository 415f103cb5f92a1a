// SPDX-License-Identifier: MIT
// The markers passed by the last advance, in the order they were passed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kynema/coreanimation.h"
#include "kynema/mixer.h"

namespace {

// Finite floats as unsigned integers in the order of their values.
uint32_t Ordered(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

float FromOrdered(uint32_t ordered) {
    const uint32_t bits = (ordered & 0x80000000u) != 0 ? ordered & 0x7FFFFFFFu : ~ordered;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The first marker whose time t gives reached(t), for a test that is false
// up to some time and true from there on: a search over the float times
// between the first marker's and the last's, then one lookup in the tree, so
// that a step finds its markers in log n however many the animation has.
template <typename Reached>
KynCoreMarkers::const_iterator FirstReached(const KynCoreMarkers& markers, Reached reached) {
    if (markers.empty() || !reached(markers.rbegin()->time)) return markers.end();
    if (reached(markers.begin()->time)) return markers.begin();
    uint32_t before = Ordered(markers.begin()->time);  // not reached
    uint32_t at = Ordered(markers.rbegin()->time);     // reached
    while (at - before > 1) {
        const uint32_t middle = before + (at - before) / 2;
        (reached(FromOrdered(middle)) ? at : before) = middle;
    }
    return markers.lower_bound(KynCoreMarker{FromOrdered(at), {}, 0});
}

}  // namespace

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
    // Each case below passes the markers of one stretch of times: from the
    // first that the stretch's start lets through, while its end does (both
    // tests keep their sense as the time grows). The order they are added in
    // does not matter: CollectMarkers sorts them.
    if (!wraps || !(duration > 0.0)) {
        // Within the one run of the animation; an action passes its end
        // markers only when it ended there.
        if (length > 0.0) {
            for (auto m = FirstReached(markers, [&](float t) { return span.from <= t; });
                 m != markers.end(); ++m) {
                const double at = m->time;
                if (!(at < span.to || (span.throughEnd && at <= span.to))) break;
                add(*m, at);
            }
        } else {
            auto reached = [&](float t) {
                return span.to < t || (span.throughEnd && span.to <= double(t));
            };
            for (auto m = FirstReached(markers, reached); m != markers.end(); ++m) {
                const double at = m->time;
                if (!(at <= span.from)) break;
                add(*m, at);
            }
        }
        return;
    }
    // A cycle's markers within its duration, lap after lap; markers before
    // its start or after its end are never reached. A marker at the duration
    // stands at its lap's end: forward it is passed by the step that reaches
    // that end (as an action's end markers are), not by the step that leaves
    // the next lap's start, so that a cycle started at 0 does not pass it at
    // once and a step that ends on the lap's end passes it once.
    const float end = animation.duration;
    if (length > 0.0) {
        for (double k = std::floor(span.from / duration); k * duration < span.to; ++k) {
            const double start = k * duration;
            auto reached = [&](float t) { return t >= 0.0f && span.from <= start + double(t); };
            for (auto m = FirstReached(markers, reached); m != markers.end() && m->time < end;
                 ++m) {
                const double at = start + double(m->time);
                if (!(at < span.to)) break;
                add(*m, at);
            }
            const double at = start + duration;
            if (span.from < at && at <= span.to)
                for (auto m = markers.lower_bound(KynCoreMarker{end, {}, 0});
                     m != markers.end() && m->time == end; ++m)
                    add(*m, at);
        }
    } else {
        for (double k = std::floor(span.from / duration); (k + 1.0) * duration > span.to; --k) {
            const double start = k * duration;
            auto reached = [&](float t) { return t >= 0.0f && span.to < start + double(t); };
            for (auto m = FirstReached(markers, reached); m != markers.end() && m->time <= end;
                 ++m) {
                const double at = start + double(m->time);
                if (!(at <= span.from)) break;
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
