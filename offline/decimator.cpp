// SPDX-License-Identifier: MIT
// The decimator of the progressive-mesh builder: the checks of its input, the
// quadrics, the rules a collapse must keep and the run of the collapses.
#include "offline/decimator.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "kynema/coremesh.h"
#include "kynema/internal/dmath.h"

namespace kyndecimate {

namespace {

void Require(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument("progressive mesh: " + what);
}

bool Finite(const KynVector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

void Validate(const ProgressiveMeshInput& in) {
    const std::size_t n = in.positions.size();
    Require(n <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()),
            "too many vertices");
    Require(in.faces.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()),
            "too many faces");
    Require(in.normals.size() == n, "normals do not match the vertex count");
    Require(in.influences.size() == n, "influences do not match the vertex count");
    for (std::size_t s = 0; s < in.textureCoordinates.size(); ++s)
        Require(in.textureCoordinates[s].size() == n,
                "texture-coordinate set " + std::to_string(s) + " does not match the vertex count");
    for (std::size_t v = 0; v < n; ++v) {
        Require(Finite(in.positions[v]) && Finite(in.normals[v]),
                "vertex " + std::to_string(v) + " is not finite");
        for (const Influence& inf : in.influences[v])
            Require(std::isfinite(inf.weight),
                    "vertex " + std::to_string(v) + " has a weight that is not finite");
    }
    for (std::size_t f = 0; f < in.faces.size(); ++f)
        for (int32_t c : in.faces[f].vertexId)
            Require(c >= 0 && static_cast<std::size_t>(c) < n,
                    "face " + std::to_string(f) + " names vertex " + std::to_string(c) +
                        " outside the vertex list");
}

Decimator::Decimator(const ProgressiveMeshInput& in)
    : in_(in), n_(static_cast<int>(in.positions.size())) {
    pos_.resize(n_);
    normal_.resize(n_);
    skin_.resize(n_);
    for (int v = 0; v < n_; ++v) {
        pos_[v] = {in.positions[v].x, in.positions[v].y, in.positions[v].z};
        normal_[v] = {in.normals[v].x, in.normals[v].y, in.normals[v].z};
        const double len = Length(normal_[v]);
        normal_[v] = len > 0.0 ? normal_[v] * (1.0 / len) : Vec3{};
        std::map<int, double> shares;
        double total = 0.0;
        for (const Influence& inf : in.influences[v]) {
            shares[inf.boneId] += inf.weight;
            total += inf.weight;
        }
        for (const auto& [bone, w] : shares)
            skin_[v].emplace_back(bone, total != 0.0 ? w / total : 0.0);
    }

    // Vertices with equal positions form one group: the copies of a point
    // split along a seam.
    std::map<std::array<float, 3>, int> groups;
    group_.resize(n_);
    for (int v = 0; v < n_; ++v) {
        const KynVector& p = in.positions[v];
        auto [it, added] = groups.emplace(std::array<float, 3>{p.x, p.y, p.z},
                                          static_cast<int>(groupMembers_.size()));
        if (added) groupMembers_.emplace_back();
        group_[v] = it->second;
        groupMembers_[it->second].push_back(v);
    }

    vertexFaces_.resize(n_);
    vertexAlive_.assign(n_, true);
    version_.assign(n_, 0);
    for (const Face& f : in.faces) faces_.push_back({f.vertexId[0], f.vertexId[1], f.vertexId[2]});
    faceAlive_.resize(faces_.size());
    for (std::size_t f = 0; f < faces_.size(); ++f) {
        const auto& c = faces_[f];
        faceAlive_[f] = c[0] != c[1] && c[1] != c[2] && c[0] != c[2];
        if (!faceAlive_[f]) continue;
        for (int k = 0; k < 3; ++k) vertexFaces_[c[k]].push_back(static_cast<int>(f));
    }
    BuildQuadrics();
}

void Decimator::BuildQuadrics() {
    const std::size_t faceCount = faces_.size();
    faceNormal_.assign(faceCount, Vec3{});
    std::vector<Vec3>& unitNormal = faceNormal_;
    std::vector<Quadric> groupQuadric(groupMembers_.size());
    for (std::size_t f = 0; f < faceCount; ++f) {
        if (!faceAlive_[f]) continue;
        const auto& c = faces_[f];
        const Vec3 n = Cross(pos_[c[1]] - pos_[c[0]], pos_[c[2]] - pos_[c[0]]);
        const double len = Length(n);
        if (len == 0.0) continue;
        unitNormal[f] = n * (1.0 / len);
        Quadric q;
        q.AddPlane(unitNormal[f], -Dot(unitNormal[f], pos_[c[0]]), 0.5 * len);
        for (int k = 0; k < 3; ++k) groupQuadric[group_[c[k]]] += q;
    }

    // Edges between positions, with the faces on them and the vertex pair
    // each face uses. An edge on one face is an open border; on two faces, a
    // seam when the faces use different copies of its ends, and a crease when
    // they meet at a sharp angle; on more, a non-manifold junction, kept like
    // a border.
    struct EdgeUse {
        int groupA, groupB;  // groupA < groupB
        int a, b;            // the face's vertices at groupA and groupB
        int face;
        bool operator<(const EdgeUse& o) const {
            return std::tie(groupA, groupB, face) < std::tie(o.groupA, o.groupB, o.face);
        }
    };
    std::vector<EdgeUse> edges;
    for (std::size_t f = 0; f < faceCount; ++f) {
        if (!faceAlive_[f]) continue;
        const auto& c = faces_[f];
        for (int k = 0; k < 3; ++k) {
            int a = c[k], b = c[(k + 1) % 3];
            if (group_[a] == group_[b]) continue;
            if (group_[a] > group_[b]) std::swap(a, b);
            edges.push_back({group_[a], group_[b], a, b, static_cast<int>(f)});
        }
    }
    std::sort(edges.begin(), edges.end());
    std::vector<std::vector<int>> borderNeighbours(groupMembers_.size());
    border_.assign(groupMembers_.size(), Border::None);
    auto addUpright = [&](const EdgeUse& e, double weight) {
        const Vec3 d = pos_[e.b] - pos_[e.a];
        const Vec3 n = Cross(d, unitNormal[e.face]);
        const double len = Length(n);
        if (len == 0.0) return;
        Quadric q;
        const Vec3 unit = n * (1.0 / len);
        q.AddPlane(unit, -Dot(unit, pos_[e.a]), weight * Dot(d, d));
        groupQuadric[e.groupA] += q;
        groupQuadric[e.groupB] += q;
    };
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i;
        while (j < edges.size() && edges[j].groupA == edges[i].groupA &&
               edges[j].groupB == edges[i].groupB)
            ++j;
        double weight = 0.0;
        if (j - i != 2) {
            weight = kBorderWeight;
            if (j - i == 1) {
                borderNeighbours[edges[i].groupA].push_back(edges[i].groupB);
                borderNeighbours[edges[i].groupB].push_back(edges[i].groupA);
            } else {
                border_[edges[i].groupA] = border_[edges[i].groupB] = Border::Held;
            }
        } else {
            const EdgeUse& x = edges[i];
            const EdgeUse& y = edges[i + 1];
            if (Dot(unitNormal[x.face], unitNormal[y.face]) < kCreaseCos) weight = kCreaseWeight;
            if (x.a != y.a || x.b != y.b) weight = std::max(weight, kSeamWeight);
        }
        if (weight > 0.0)
            for (std::size_t k = i; k < j; ++k) addUpright(edges[k], weight);
        i = j;
    }

    quadric_.resize(n_);
    for (int v = 0; v < n_; ++v) quadric_[v] = groupQuadric[group_[v]];

    // A border point with two border neighbours in nearly one line may slide;
    // every other border point stays.
    for (std::size_t g = 0; g < groupMembers_.size(); ++g) {
        const std::vector<int>& next = borderNeighbours[g];
        if (next.empty() || border_[g] == Border::Held) continue;
        border_[g] = Border::Held;
        if (next.size() != 2) continue;
        const Vec3& at = pos_[groupMembers_[g][0]];
        const Vec3 in = at - pos_[groupMembers_[next[0]][0]];
        const Vec3 out = pos_[groupMembers_[next[1]][0]] - at;
        const double lengths = Length(in) * Length(out);
        if (lengths > 0.0 && Dot(in, out) >= kStraightBorderCos * lengths)
            border_[g] = Border::Straight;
    }
}

// The distinct vertices sharing an alive face with v, ascending, each with the
// number of such faces. Drops dead faces from v's list on the way.
void Decimator::CollectNeighbours(int v, std::vector<Neighbour>& out) {
    out.clear();
    auto& list = vertexFaces_[v];
    std::erase_if(list, [&](int f) { return !faceAlive_[f]; });
    for (int f : list)
        for (int c : faces_[f])
            if (c != v) out.push_back({c, 1});
    std::sort(out.begin(), out.end(),
              [](const Neighbour& a, const Neighbour& b) { return a.id < b.id; });
    std::size_t w = 0;
    for (std::size_t r = 0; r < out.size(); ++r) {
        if (w > 0 && out[w - 1].id == out[r].id)
            ++out[w - 1].sharedFaces;
        else
            out[w++] = out[r];
    }
    out.resize(w);
}

bool Decimator::IsBorder(const std::vector<Neighbour>& ring) const {
    return std::any_of(ring.begin(), ring.end(),
                       [](const Neighbour& x) { return x.sharedFaces == 1; });
}

// The alive faces between the positions of v and t, over all their copies.
int Decimator::FacesOnEdge(int v, int t) const {
    int count = 0;
    for (int w : groupMembers_[group_[v]])
        for (int f : vertexFaces_[w])
            if (faceAlive_[f])
                for (int c : faces_[f])
                    if (group_[c] == group_[t]) ++count;
    return count;
}

// Whether collapsing v onto its neighbour t keeps the surface sound.
bool Decimator::Allowed(int v, int t, const std::vector<Neighbour>& ringV) {
    auto byId = [](const Neighbour& x, int id) { return x.id < id; };
    auto find = [&](const std::vector<Neighbour>& ring, int id) {
        auto it = std::lower_bound(ring.begin(), ring.end(), id, byId);
        return it != ring.end() && it->id == id ? &*it : nullptr;
    };
    const Neighbour* edge = find(ringV, t);
    if (!edge) return false;
    // Open borders hold their shape: a border point only slides along a
    // straight stretch onto its neighbour on the border.
    const Border border = border_[group_[v]];
    if (border == Border::Held) return false;
    if (border == Border::Straight && (edge->sharedFaces != 1 || FacesOnEdge(v, t) != 1))
        return false;
    auto holds = [&](int f, int x) {
        const auto& c = faces_[f];
        return c[0] == x || c[1] == x || c[2] == x;
    };

    // The common neighbours of v and t, ascending (both rings are sorted by
    // id); looked up from the smaller ring.
    CollectNeighbours(t, ringT_);
    const std::vector<Neighbour>& small = ringV.size() < ringT_.size() ? ringV : ringT_;
    const std::vector<Neighbour>& large = ringV.size() < ringT_.size() ? ringT_ : ringV;
    common_.clear();
    for (const Neighbour& x : small)
        if (x.id != v && x.id != t && find(large, x.id)) common_.push_back(x.id);

    // Vertices with very many neighbours make slivers (and slow steps); t may
    // not grow past that.
    const std::size_t valence = ringV.size() + ringT_.size() - common_.size() - 2;
    if (valence > kMaxValence && valence > ringT_.size()) return false;

    // Two borders may only be joined along the edge between them, or the surface
    // would be pinched into one vertex.
    if (edge->sharedFaces != 1 && IsBorder(ringV) && IsBorder(ringT_)) return false;

    // A piece of surface is not collapsed away entirely: t must keep a face.
    const bool keepsFace = std::any_of(vertexFaces_[t].begin(), vertexFaces_[t].end(),
                                       [&](int f) { return !holds(f, v); });
    const bool gainsFace = std::any_of(vertexFaces_[v].begin(), vertexFaces_[v].end(),
                                       [&](int f) { return !holds(f, t); });
    if (!keepsFace && !gainsFace) return false;

    // Every common neighbour must be the third corner of a face on the edge;
    // any other would leave two faces on one side of a new edge (a fold).
    for (int x : common_) {
        const bool onEdge = std::any_of(vertexFaces_[v].begin(), vertexFaces_[v].end(),
                                        [&](int f) { return holds(f, t) && holds(f, x); });
        if (!onEdge) return false;
    }

    auto isCommon = [&](int x) { return std::binary_search(common_.begin(), common_.end(), x); };
    for (int f : vertexFaces_[v]) {
        if (holds(f, t)) continue;
        const auto& c = faces_[f];
        // No face may turn over or collapse to a line.
        std::array<int, 3> moved = c;
        for (int& x : moved)
            if (x == v) x = t;
        const Vec3 before = Cross(pos_[c[1]] - pos_[c[0]], pos_[c[2]] - pos_[c[0]]);
        const Vec3 after = Cross(pos_[moved[1]] - pos_[moved[0]], pos_[moved[2]] - pos_[moved[0]]);
        const double lb = Length(before);
        if (lb != 0.0 && Dot(before, after) <= kMinTurnCos * lb * Length(after)) return false;
        // Nor, over many steps, turn away from where the input face looked.
        if (Dot(faceNormal_[f], after) <= 0.0 && Dot(faceNormal_[f], faceNormal_[f]) > 0.0)
            return false;
        // Nor tilt away from the normals of its corners.
        const double afterCos = NormalAgreement(moved, after);
        if (afterCos < kMinNormalCos && afterCos < NormalAgreement(c, before)) return false;

        // No face may fall onto another face of t (two faces on the same
        // corners, as when a tetrahedron is flattened); only a face whose other
        // two corners are both common neighbours can.
        int other[2], k = 0;
        for (int x : c)
            if (x != v) other[k++] = x;
        if (!isCommon(other[0]) || !isCommon(other[1])) continue;
        const bool doubled =
            std::any_of(vertexFaces_[t].begin(), vertexFaces_[t].end(),
                        [&](int g) { return holds(g, other[0]) && holds(g, other[1]); });
        if (doubled) return false;
    }
    return true;
}

// The smallest cosine between a face's normal (any length) and the normals of
// its corners; corners without a normal do not count, a face without area
// agrees with none.
double Decimator::NormalAgreement(const std::array<int, 3>& corners, const Vec3& faceNormal) const {
    const double length = Length(faceNormal);
    if (length == 0.0) return -1.0;
    double worst = 1.0;
    for (int c : corners)
        if (Dot(normal_[c], normal_[c]) > 0.0)
            worst = std::min(worst, Dot(faceNormal, normal_[c]) / length);
    return worst;
}

double Decimator::SkinDistance(int a, int b) const {
    const auto& x = skin_[a];
    const auto& y = skin_[b];
    double sum = 0.0;
    std::size_t i = 0, j = 0;
    while (i < x.size() || j < y.size()) {
        if (j == y.size() || (i < x.size() && x[i].first < y[j].first)) {
            sum += std::fabs(x[i++].second);
        } else if (i == x.size() || y[j].first < x[i].first) {
            sum += std::fabs(y[j++].second);
        } else {
            sum += std::fabs(x[i++].second - y[j++].second);
        }
    }
    return sum;
}

double Decimator::Cost(int v, int t) const {
    Quadric q = quadric_[v];
    q += quadric_[t];
    const Vec3 e = pos_[v] - pos_[t];
    const double len2 = Dot(e, e);
    const double attributes = kNormalWeight * (1.0 - Dot(normal_[v], normal_[t])) +
                              kSkinWeight * SkinDistance(v, t) + kEdgeWeight;
    return q.Evaluate(pos_[t]) + len2 * len2 * attributes;
}

std::optional<Decimator::Candidate> Decimator::Best(int v) {
    std::vector<Neighbour> ring;
    CollectNeighbours(v, ring);
    // Cheapest first, so that usually only one step needs the full checks.
    std::vector<std::pair<double, int>> order;
    for (const Neighbour& x : ring) order.emplace_back(Cost(v, x.id), x.id);
    std::sort(order.begin(), order.end());
    std::optional<Candidate> best;
    for (const auto& [cost, t] : order) {
        if (best && cost >= best->cost) break;
        if (!Allowed(v, t, ring)) continue;
        Candidate move{cost, t, {}};
        bool followed = true;
        const std::vector<int>& copies = groupMembers_[group_[v]];
        if (group_[v] != group_[t] && copies.size() <= kMaxSeamCopies) {
            for (int w : copies) {
                if (w == v || !vertexAlive_[w]) continue;
                const std::optional<int> target = FollowTarget(w, t, move.cost);
                if (!target) {
                    followed = false;
                    break;
                }
                move.followers.emplace_back(w, *target);
            }
        }
        if (followed && (!best || move.cost < best->cost)) best = std::move(move);
    }
    return best;
}

// The copy of t's position that w can move onto, the cheapest first; adds that
// step's cost.
std::optional<int> Decimator::FollowTarget(int w, int t, double& cost) {
    std::vector<Neighbour> ring;
    CollectNeighbours(w, ring);
    std::optional<int> best;
    double bestCost = 0.0;
    for (const Neighbour& x : ring) {
        if (group_[x.id] != group_[t]) continue;
        const double c = Cost(w, x.id);
        if (best && c >= bestCost) continue;
        if (Allowed(w, x.id, ring)) {
            best = x.id;
            bestCost = c;
        }
    }
    if (best) cost += bestCost;
    return best;
}

void Decimator::Requeue(int v) {
    ++version_[v];
    if (auto best = Best(v)) queue_.emplace(best->cost, v, version_[v]);
}

void Decimator::Perform(int v, int t) {
    Collapse record{v, t, {}};
    for (int f : vertexFaces_[v]) {
        auto& c = faces_[f];
        if (c[0] == t || c[1] == t || c[2] == t) {
            faceAlive_[f] = false;
            record.faces.push_back(f);
        } else {
            for (int& x : c)
                if (x == v) x = t;
            vertexFaces_[t].push_back(f);
        }
    }
    std::sort(record.faces.begin(), record.faces.end());
    vertexFaces_[v].clear();
    vertexAlive_[v] = false;
    ++version_[v];
    quadric_[t] += quadric_[v];
    collapses_.push_back(std::move(record));
}

Decimator::Snapshot Decimator::Save(int v, const Candidate& move) const {
    Snapshot s{collapses_.size(), {}, {}, {}, {}};
    std::vector<std::pair<int, int>> steps = move.followers;
    steps.emplace_back(v, move.target);
    std::vector<int> vertices, faces;
    for (const auto& [from, to] : steps) {
        vertices.push_back(from);
        vertices.push_back(to);
        s.versions.emplace_back(from, version_[from]);
        s.quadrics.emplace_back(to, quadric_[to]);
    }
    std::sort(vertices.begin(), vertices.end());
    vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
    for (int k : vertices) {
        s.vertexFaces.emplace_back(k, vertexFaces_[k]);
        for (int f : vertexFaces_[k])
            if (faceAlive_[f]) faces.push_back(f);
    }
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    for (int f : faces) s.faces.emplace_back(f, faces_[f]);
    return s;
}

void Decimator::Restore(const Snapshot& s) {
    collapses_.resize(s.collapses);
    for (const auto& [k, list] : s.vertexFaces) vertexFaces_[k] = list;
    for (const auto& [f, corners] : s.faces) {
        faces_[f] = corners;
        faceAlive_[f] = true;
    }
    for (const auto& [k, q] : s.quadrics) quadric_[k] = q;
    for (const auto& [k, version] : s.versions) {
        vertexAlive_[k] = true;
        version_[k] = version + 1;  // its queued steps are stale all the same
    }
}

void Decimator::MarkNearby(int v) {
    auto mark = [&](int w) {
        if (isNearby_[w]) return;
        isNearby_[w] = true;
        nearby_.push_back(w);
    };
    const std::vector<int>& copies = groupMembers_[group_[v]];
    if (copies.size() > kMaxSeamCopies) {
        mark(v);
        return;
    }
    for (int w : copies) mark(w);
}

void Decimator::Run() {
    isNearby_.assign(n_, false);
    for (int v = 0; v < n_; ++v) Requeue(v);
    std::vector<int> touched;
    for (;;) {
        if (queue_.empty()) {
            // Steps of the vertices around the ones that moved were not looked
            // at again after each collapse; look at them before giving up.
            std::sort(nearby_.begin(), nearby_.end());
            for (int k : nearby_) {
                isNearby_[k] = false;
                if (vertexAlive_[k]) Requeue(k);
            }
            nearby_.clear();
            if (queue_.empty()) break;
        }
        const auto [cost, v, version] = queue_.top();
        queue_.pop();
        if (version != version_[v] || !vertexAlive_[v]) continue;
        const auto best = Best(v);
        if (!best) continue;
        if (best->cost != cost) {
            queue_.emplace(best->cost, v, version_[v]);
            continue;
        }
        // The copies of a seam vertex go one after the other, so that both
        // sides of the seam keep meeting but for the one step between them.
        // The followers were checked before the first step; where the copies
        // share faces that step can change what is allowed, and then the
        // whole move is taken back rather than leave the seam open.
        const Snapshot before = Save(v, *best);
        Perform(v, best->target);
        touched.assign(1, best->target);
        bool whole = true;
        for (const std::pair<int, int>& follower : best->followers) {
            const int w = follower.first, t = follower.second;
            std::vector<Neighbour> ring;
            CollectNeighbours(w, ring);
            const bool adjacent = std::any_of(ring.begin(), ring.end(),
                                              [&](const Neighbour& x) { return x.id == t; });
            if (!adjacent || !Allowed(w, t, ring)) {
                whole = false;
                break;
            }
            Perform(w, t);
            touched.push_back(t);
        }
        if (!whole) {
            Restore(before);
            continue;
        }

        std::vector<int> requeue;
        for (int k : touched) {
            requeue.push_back(k);
            CollectNeighbours(k, ringT_);
            for (const Neighbour& x : ringT_) requeue.push_back(x.id);
        }
        std::sort(requeue.begin(), requeue.end());
        requeue.erase(std::unique(requeue.begin(), requeue.end()), requeue.end());
        for (int k : requeue) Requeue(k);
        for (int k : requeue) {
            CollectNeighbours(k, ringT_);
            for (const Neighbour& x : ringT_) MarkNearby(x.id);
        }
    }
}

ProgressiveMesh Decimator::Result() const {
    ProgressiveMesh out;
    const int removed = static_cast<int>(collapses_.size());
    std::vector<int> newId(n_, -1);
    int next = 0;
    for (int v = 0; v < n_; ++v)
        if (vertexAlive_[v]) newId[v] = next++;
    for (int j = 0; j < removed; ++j) newId[collapses_[j].from] = n_ - 1 - j;
    assert(next == n_ - removed);

    out.inputVertexIds.resize(n_);
    out.collapseIds.resize(n_);
    out.faceCollapseCounts.assign(n_, 0);
    for (int v = 0; v < n_; ++v) {
        out.inputVertexIds[newId[v]] = v;
        out.collapseIds[newId[v]] = newId[v];
    }
    for (const Collapse& c : collapses_) {
        out.collapseIds[newId[c.from]] = newId[c.to];
        out.faceCollapseCounts[newId[c.from]] = static_cast<int32_t>(c.faces.size());
        assert(newId[c.to] < newId[c.from]);
    }

    auto renumbered = [&](int f) {
        const int32_t* c = in_.faces[f].vertexId;
        return Face{{newId[c[0]], newId[c[1]], newId[c[2]]}};
    };
    for (std::size_t f = 0; f < faces_.size(); ++f)
        if (faceAlive_[f]) out.faces.push_back(renumbered(static_cast<int>(f)));
    for (int j = removed - 1; j >= 0; --j)
        for (int f : collapses_[j].faces) out.faces.push_back(renumbered(f));
    out.lodCount = removed;
    return out;
}

}  // namespace kyndecimate
