#include "offline/progressivemesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kynema/mesh.h"

namespace {

// ---- The run-time reduction -----------------------------------------------

struct Reduced {
    int vertexCount = 0;
    int faceCount = 0;
    std::vector<std::array<int, 3>> faces;  // the faces in use, corners moved
};

// The mesh instance's submesh at that level.
Reduced ReduceAt(const KynCoreSubmesh& core, float level) {
    KynSubmesh sub(&core);
    sub.SetLodLevel(level);
    Faces faces;
    sub.GetFaces(faces);
    Reduced r{sub.GetVertexCount(), sub.GetFaceCount(), {}};
    for (const Face& f : faces) r.faces.push_back({f.vertexId[0], f.vertexId[1], f.vertexId[2]});
    return r;
}

// The level at which the instance drops exactly `removed` vertices.
float LevelRemoving(int removed, int lodCount) {
    return lodCount == 0 ? 1.0f : 1.0f - static_cast<float>(removed) / lodCount;
}

// Where a corner ends when only the vertices below vertexCount are kept.
int Follow(const KynCoreSubmesh& core, int id, int vertexCount) {
    while (id >= vertexCount) id = core.vertices[id].collapseId;
    return id;
}

bool Degenerate(const std::array<int, 3>& f) {
    return f[0] == f[1] || f[1] == f[2] || f[0] == f[2];
}

// What the run-time code relies on, at every number of removed vertices: the
// collapse data stays in range, the faces in use are proper triangles on kept
// vertices, and the faces dropped are exactly those that became degenerate.
void ExpectSoundAtEveryLevel(const KynCoreSubmesh& sub) {
    const int n = sub.GetVertexCount();
    const int faces = sub.GetFaceCount();
    ASSERT_GE(sub.lodCount, 0);
    ASSERT_LE(sub.lodCount, n);
    int dropped = 0;
    for (int v = n - sub.lodCount; v < n; ++v) {
        ASSERT_GE(sub.vertices[v].collapseId, 0) << "vertex " << v;
        ASSERT_LT(sub.vertices[v].collapseId, v) << "vertex " << v;
        ASSERT_GE(sub.vertices[v].faceCollapseCount, 1) << "vertex " << v;
        dropped += sub.vertices[v].faceCollapseCount;
    }
    for (int v = 0; v < n - sub.lodCount; ++v) EXPECT_EQ(sub.vertices[v].faceCollapseCount, 0);
    ASSERT_LE(dropped, faces);
    for (const Face& f : sub.faces)
        for (int c : f.vertexId) ASSERT_TRUE(c >= 0 && c < n);

    for (int removed = 0; removed <= sub.lodCount; ++removed) {
        const Reduced r = ReduceAt(sub, LevelRemoving(removed, sub.lodCount));
        ASSERT_EQ(r.vertexCount, n - removed);
        int expectedFaces = faces;
        for (int v = r.vertexCount; v < n; ++v) expectedFaces -= sub.vertices[v].faceCollapseCount;
        ASSERT_EQ(r.faceCount, expectedFaces) << "removed " << removed;
        for (int k = 0; k < r.faceCount; ++k) {
            for (int c : r.faces[k]) ASSERT_LT(c, r.vertexCount) << "removed " << removed;
            ASSERT_FALSE(Degenerate(r.faces[k])) << "face " << k << ", removed " << removed;
        }
        for (int k = r.faceCount; k < faces; ++k) {
            std::array<int, 3> f{};
            for (int c = 0; c < 3; ++c) f[c] = Follow(sub, sub.faces[k].vertexId[c], r.vertexCount);
            ASSERT_TRUE(Degenerate(f))
                << "face " << k << " dropped while still a triangle, removed " << removed;
        }
    }
}

// ---- Fixtures ---------------------------------------------------------------

using P3 = std::array<double, 3>;

KynVector Vec(const P3& p) {
    return KynVector(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
}

void AddVertex(ProgressiveMeshInput& in, const P3& p, const P3& n, TextureCoordinate uv,
               int bone = 0) {
    in.positions.push_back(Vec(p));
    in.normals.push_back(Vec(n));
    Influence inf;
    inf.boneId = bone;
    inf.weight = 1.0f;
    inf.position = Vec(p);
    inf.normal = Vec(n);
    in.influences.push_back({inf});
    if (in.textureCoordinates.empty()) in.textureCoordinates.resize(1);
    in.textureCoordinates[0].push_back(uv);
}

void AddFace(ProgressiveMeshInput& in, int a, int b, int c) {
    in.faces.push_back(Face{{a, b, c}});
}

// Unit sphere from an icosahedron, each triangle split in four `levels` times.
ProgressiveMeshInput Sphere(int levels) {
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<P3> p = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                         {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::array<int, 3>> f = {
        {0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
        {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    auto unit = [](P3 a) {
        const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        return P3{a[0] / l, a[1] / l, a[2] / l};
    };
    for (P3& q : p) q = unit(q);
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<int, int>, int> mid;
        auto middle = [&](int a, int b) {
            const auto key = std::minmax(a, b);
            auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            p.push_back(
                unit({(p[a][0] + p[b][0]) / 2, (p[a][1] + p[b][1]) / 2, (p[a][2] + p[b][2]) / 2}));
            return mid[key] = static_cast<int>(p.size()) - 1;
        };
        std::vector<std::array<int, 3>> next;
        for (const auto& tri : f) {
            const int ab = middle(tri[0], tri[1]), bc = middle(tri[1], tri[2]),
                      ca = middle(tri[2], tri[0]);
            next.push_back({tri[0], ab, ca});
            next.push_back({tri[1], bc, ab});
            next.push_back({tri[2], ca, bc});
            next.push_back({ab, bc, ca});
        }
        f = std::move(next);
    }
    ProgressiveMeshInput in;
    for (const P3& q : p) AddVertex(in, q, q, {static_cast<float>(q[0]), static_cast<float>(q[1])});
    for (const auto& tri : f) AddFace(in, tri[0], tri[1], tri[2]);
    return in;
}

// A flat square of cells x cells quads in z = 0, split down the middle column
// into two texture charts: the left half maps to u in [0, 0.4], the right half
// to u in [0.6, 1]. The vertices on the seam exist twice, once per chart.
ProgressiveMeshInput SeamGrid(int cells) {
    ProgressiveMeshInput in;
    const int half = cells / 2;
    std::vector<std::vector<int>> left(cells + 1, std::vector<int>(cells + 1, -1));
    std::vector<std::vector<int>> right = left;
    for (int y = 0; y <= cells; ++y) {
        for (int x = 0; x <= cells; ++x) {
            const P3 pos{static_cast<double>(x), static_cast<double>(y), 0.0};
            const float v = static_cast<float>(y) / cells;
            if (x <= half) {
                left[y][x] = static_cast<int>(in.positions.size());
                AddVertex(in, pos, {0, 0, 1}, {0.4f * x / half, v});
            }
            if (x >= half) {
                right[y][x] = static_cast<int>(in.positions.size());
                AddVertex(in, pos, {0, 0, 1}, {0.6f + 0.4f * (x - half) / (cells - half), v});
            }
        }
    }
    for (int y = 0; y < cells; ++y) {
        for (int x = 0; x < cells; ++x) {
            const auto& id = x < half ? left : right;
            AddFace(in, id[y][x], id[y][x + 1], id[y + 1][x + 1]);
            AddFace(in, id[y][x], id[y + 1][x + 1], id[y + 1][x]);
        }
    }
    return in;
}

// A box from -1 to 1 without its top (z = 1): five sides of cells x cells
// quads, each side with its own vertices (its own normal), so the box's edges
// are seams and its rim is an open border. Faces point outwards.
ProgressiveMeshInput OpenBox(int cells) {
    ProgressiveMeshInput in;
    // Origin, two spanning directions (their cross product points outwards).
    const std::array<std::array<P3, 3>, 5> sides = {{
        {{{-1, -1, -1}, {0, 2, 0}, {2, 0, 0}}},  // bottom, -z
        {{{-1, -1, -1}, {2, 0, 0}, {0, 0, 2}}},  // -y
        {{{1, 1, -1}, {-2, 0, 0}, {0, 0, 2}}},   // +y
        {{{-1, 1, -1}, {0, -2, 0}, {0, 0, 2}}},  // -x
        {{{1, -1, -1}, {0, 2, 0}, {0, 0, 2}}},   // +x
    }};
    for (int s = 0; s < 5; ++s) {
        const auto& [o, a, b] = sides[s];
        const P3 n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const P3 unit{n[0] / 4, n[1] / 4, n[2] / 4};
        const int base = static_cast<int>(in.positions.size());
        for (int j = 0; j <= cells; ++j)
            for (int i = 0; i <= cells; ++i) {
                const double u = static_cast<double>(i) / cells, v = static_cast<double>(j) / cells;
                AddVertex(in,
                          {o[0] + u * a[0] + v * b[0], o[1] + u * a[1] + v * b[1],
                           o[2] + u * a[2] + v * b[2]},
                          unit, {static_cast<float>(u), static_cast<float>(v)});
            }
        auto id = [&](int i, int j) { return base + j * (cells + 1) + i; };
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i) {
                AddFace(in, id(i, j), id(i + 1, j), id(i + 1, j + 1));
                AddFace(in, id(i, j), id(i + 1, j + 1), id(i, j + 1));
            }
    }
    return in;
}

// An open tube of radius 1 along z from 0 to 4: `around` columns, `rows` rows, the
// first column repeated at u = 1 (a texture seam), both ends open borders. Normals
// point straight out.
ProgressiveMeshInput OpenTube(int around, int rows) {
    ProgressiveMeshInput in;
    const double pi = std::acos(-1.0);
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i <= around; ++i) {
            const double a = 2 * pi * (i % around) / around;
            AddVertex(in, {std::cos(a), std::sin(a), 4.0 * j / rows}, {std::cos(a), std::sin(a), 0},
                      {static_cast<float>(i) / around, static_cast<float>(j) / rows});
        }
    auto id = [&](int i, int j) { return j * (around + 1) + i; };
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < around; ++i) {
            AddFace(in, id(i, j), id(i + 1, j), id(i + 1, j + 1));
            AddFace(in, id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    return in;
}

P3 Position(const KynCoreSubmesh& sub, int v) {
    // The fixtures use one influence whose position is the model-space position.
    const KynVector& p = sub.vertices[v].influences[0].position;
    return {p.x, p.y, p.z};
}

P3 Normal(const KynCoreSubmesh& sub, const std::array<int, 3>& f) {
    const P3 a = Position(sub, f[0]), b = Position(sub, f[1]), c = Position(sub, f[2]);
    const P3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
}

double Length(const P3& a) {
    return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}

// ---- Tests ------------------------------------------------------------------

double Volume(const KynCoreSubmesh& sub, const Reduced& r) {
    double sum = 0.0;
    for (int k = 0; k < r.faceCount; ++k) {
        const P3 a = Position(sub, r.faces[k][0]), b = Position(sub, r.faces[k][1]),
                 c = Position(sub, r.faces[k][2]);
        sum += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                a[2] * (b[0] * c[1] - b[1] * c[0])) /
               6.0;
    }
    return sum;
}

// Every face of a ball centred on the origin faces away from the centre.
void ExpectOutwards(const KynCoreSubmesh& sub, const Reduced& r, double minCentreDistance) {
    for (int k = 0; k < r.faceCount; ++k) {
        const auto& f = r.faces[k];
        const P3 n = Normal(sub, f);
        P3 centre{};
        for (int c : f)
            for (int i = 0; i < 3; ++i) centre[i] += Position(sub, c)[i] / 3.0;
        EXPECT_GT(centre[0] * n[0] + centre[1] * n[1] + centre[2] * n[2], 0.0) << "face " << k;
        EXPECT_GT(Length(centre), minCentreDistance) << "face " << k;
    }
}

TEST(ProgressiveMesh, SphereStaysSoundAndRound) {
    const ProgressiveMeshInput in = Sphere(3);
    const KynCoreSubmesh sub = BuildProgressiveMesh(in);
    ASSERT_EQ(sub.GetVertexCount(), 642);
    ASSERT_EQ(sub.GetFaceCount(), 1280);
    EXPECT_GT(sub.lodCount, 600);
    ExpectSoundAtEveryLevel(sub);
    // A closed surface stays closed: every collapse takes exactly two faces.
    for (int v = 642 - sub.lodCount; v < 642; ++v) EXPECT_EQ(sub.vertices[v].faceCollapseCount, 2);

    const double ball = Volume(sub, ReduceAt(sub, 1.0f));
    // Half the vertices still span nearly the whole ball, and no face is
    // large enough to cut deep into it.
    const Reduced half = ReduceAt(sub, 0.5f);
    EXPECT_GT(Volume(sub, half), 0.97 * ball);
    ExpectOutwards(sub, half, 0.9);
    // The coarsest mesh is still a ball, not a folded sheet.
    const Reduced coarsest = ReduceAt(sub, 0.0f);
    EXPECT_GT(Volume(sub, coarsest), 0.6 * ball);
    ExpectOutwards(sub, coarsest, 0.0);
}

TEST(ProgressiveMesh, CurvedSeamStaysClosed) {
    // The sphere cut along the great circle x = 0: the faces on the x < 0 side
    // use their own copies of the vertices on the circle, with other texture
    // coordinates.
    ProgressiveMeshInput in = Sphere(3);
    const int n = static_cast<int>(in.positions.size());
    std::vector<int> copyOf(n, -1);
    for (int v = 0; v < n; ++v) {
        if (in.positions[v].x != 0.0f) continue;
        copyOf[v] = static_cast<int>(in.positions.size());
        AddVertex(in, {in.positions[v].x, in.positions[v].y, in.positions[v].z},
                  {in.normals[v].x, in.normals[v].y, in.normals[v].z},
                  {in.textureCoordinates[0][v].u + 2.0f, in.textureCoordinates[0][v].v});
    }
    ASSERT_GT(in.positions.size(), static_cast<std::size_t>(n) + 20);
    for (Face& f : in.faces) {
        float x = 0.0f;
        for (int c : f.vertexId) x += in.positions[c].x;
        if (x < 0.0f)
            for (int& c : f.vertexId)
                if (copyOf[c] >= 0) c = copyOf[c];
    }
    const KynCoreSubmesh sub = BuildProgressiveMesh(in);
    ExpectSoundAtEveryLevel(sub);
    EXPECT_GT(sub.lodCount, sub.GetVertexCount() * 3 / 4);

    for (int removed = 0; removed <= sub.lodCount; ++removed) {
        const Reduced r = ReduceAt(sub, LevelRemoving(removed, sub.lodCount));
        // The points on the circle that each side uses; they differ by the one
        // copy whose twin has not followed yet, at most.
        std::array<std::set<std::array<double, 3>>, 2> seam;
        for (int k = 0; k < r.faceCount; ++k)
            for (int c : r.faces[k])
                if (Position(sub, c)[0] == 0.0)
                    seam[sub.textureCoordinates[0][c].u > 1.5f].insert(Position(sub, c));
        std::vector<std::array<double, 3>> apart;
        std::set_symmetric_difference(seam[0].begin(), seam[0].end(), seam[1].begin(),
                                      seam[1].end(), std::back_inserter(apart));
        ASSERT_LE(apart.size(), 1u) << "removed " << removed;
    }
    const double ball = Volume(sub, ReduceAt(sub, 1.0f));
    EXPECT_GT(Volume(sub, ReduceAt(sub, 0.5f)), 0.97 * ball);
    ExpectOutwards(sub, ReduceAt(sub, 0.0f), 0.0);
}

TEST(ProgressiveMesh, SeamKeepsChartsApartAndClosed) {
    const ProgressiveMeshInput in = SeamGrid(12);
    const KynCoreSubmesh sub = BuildProgressiveMesh(in);
    ExpectSoundAtEveryLevel(sub);
    ASSERT_GT(sub.lodCount, sub.GetVertexCount() / 2);

    auto chart = [&](int v) { return sub.textureCoordinates[0][v].u < 0.5f ? 0 : 1; };
    for (int removed = 0; removed <= sub.lodCount * 7 / 10; ++removed) {
        const Reduced r = ReduceAt(sub, LevelRemoving(removed, sub.lodCount));
        double area = 0.0;
        std::array<std::set<std::pair<double, double>>, 2> seam;
        for (int k = 0; k < r.faceCount; ++k) {
            const auto& f = r.faces[k];
            // No face mixes the two charts' texture coordinates.
            ASSERT_EQ(chart(f[0]), chart(f[1])) << "removed " << removed;
            ASSERT_EQ(chart(f[0]), chart(f[2])) << "removed " << removed;
            const P3 n = Normal(sub, f);
            ASSERT_GT(n[2], 0.0) << "face turned over, removed " << removed;
            area += n[2] / 2.0;
            for (int c : f)
                if (Position(sub, c)[0] == 6.0)
                    seam[chart(c)].emplace(Position(sub, c)[0], Position(sub, c)[1]);
        }
        // Borders and the seam stay where they were: the square stays covered.
        EXPECT_NEAR(area, 144.0, 1e-9) << "removed " << removed;
        // Both charts meet at the same seam points, but for the one collapse
        // that its twin on the other side has not followed yet.
        std::vector<std::pair<double, double>> apart;
        std::set_symmetric_difference(seam[0].begin(), seam[0].end(), seam[1].begin(),
                                      seam[1].end(), std::back_inserter(apart));
        EXPECT_LE(apart.size(), 1u) << "removed " << removed;
    }
}

TEST(ProgressiveMesh, OpenBoxKeepsSidesRimAndEdges) {
    const ProgressiveMeshInput in = OpenBox(4);
    const KynCoreSubmesh sub = BuildProgressiveMesh(in);
    ExpectSoundAtEveryLevel(sub);
    // Each side can go down to its four corners without changing the shape,
    // 20 of 125 vertices, and then lose a corner.
    EXPECT_GE(sub.lodCount, 105);

    const Reduced half = ReduceAt(sub, 0.5f);
    std::array<double, 5> area{};
    for (int k = 0; k < half.faceCount; ++k) {
        const auto& f = half.faces[k];
        const P3 n = Normal(sub, f);
        const double len = Length(n);
        ASSERT_GT(len, 0.0);
        // Still flat on one of the five sides, facing out.
        int side = -1;
        const std::array<P3, 5> outward = {
            {{0, 0, -1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}}};
        for (int s = 0; s < 5; ++s)
            if (n[0] * outward[s][0] + n[1] * outward[s][1] + n[2] * outward[s][2] > 0.999 * len)
                side = s;
        ASSERT_GE(side, 0) << "face " << k << " cuts across the box";
        for (int c : f) {
            const P3 p = Position(sub, c);
            EXPECT_NEAR(p[0] * outward[side][0] + p[1] * outward[side][1] + p[2] * outward[side][2],
                        1.0, 1e-6);
        }
        area[side] += len / 2.0;
    }
    // No side lost any of its surface: the rim and the box's edges held.
    for (int s = 0; s < 5; ++s) EXPECT_NEAR(area[s], 4.0, 1e-6) << "side " << s;
}

TEST(ProgressiveMesh, OpenTubeKeepsItsRimsAndItsNormals) {
    const ProgressiveMeshInput in = OpenTube(16, 12);
    const KynCoreSubmesh sub = BuildProgressiveMesh(in);
    ExpectSoundAtEveryLevel(sub);
    // The straight tube can lose most of its rows.
    EXPECT_GE(sub.lodCount, 16 * 10);

    for (int removed = 0; removed <= sub.lodCount; ++removed) {
        const Reduced r = ReduceAt(sub, LevelRemoving(removed, sub.lodCount));
        std::set<std::pair<double, double>> rims;  // (angle, end) of the rim points in use
        for (int k = 0; k < r.faceCount; ++k) {
            const auto& f = r.faces[k];
            const P3 n = Normal(sub, f);
            for (int c : f) {
                // Each corner's own normal, which the vertex keeps, still lights the
                // face: within about 37 degrees of it.
                const KynVector& m = sub.vertices[c].influences[0].normal;
                EXPECT_GE((n[0] * m.x + n[1] * m.y + n[2] * m.z) / Length(n), 0.8 - 1e-6)
                    << "face " << k << ", removed " << removed;
                const P3 p = Position(sub, c);
                if (p[2] == 0.0 || p[2] == 4.0) rims.emplace(std::atan2(p[1], p[0]), p[2]);
            }
        }
        // Both open ends keep every point: a border that curves never moves.
        ASSERT_EQ(rims.size(), 32u) << "removed " << removed;
    }
}

TEST(ProgressiveMesh, LaysOutVerticesFacesAndAttributes) {
    const ProgressiveMeshInput in = SeamGrid(4);
    const ProgressiveMesh plan = PlanProgressiveMesh(in);
    const KynCoreSubmesh sub = BuildProgressiveMesh(in);
    const int n = static_cast<int>(in.positions.size());

    // Every input vertex once; its attributes travel with it.
    std::vector<int32_t> seen = plan.inputVertexIds;
    std::sort(seen.begin(), seen.end());
    for (int v = 0; v < n; ++v) ASSERT_EQ(seen[v], v);
    for (int v = 0; v < n; ++v) {
        const int from = plan.inputVertexIds[v];
        EXPECT_EQ(sub.textureCoordinates[0][v].u, in.textureCoordinates[0][from].u);
        EXPECT_EQ(sub.textureCoordinates[0][v].v, in.textureCoordinates[0][from].v);
        EXPECT_EQ(sub.vertices[v].influences[0].position.x, in.influences[from][0].position.x);
        EXPECT_EQ(sub.vertices[v].collapseId, plan.collapseIds[v]);
    }
    // Faces are the input faces, renumbered, each once.
    std::multiset<std::array<int, 3>> expected, got;
    auto rotated = [](std::array<int, 3> f) {
        std::rotate(f.begin(), std::min_element(f.begin(), f.end()), f.end());
        return f;
    };
    std::vector<int> newId(n);
    for (int v = 0; v < n; ++v) newId[plan.inputVertexIds[v]] = v;
    for (const Face& f : in.faces)
        expected.insert(
            rotated({newId[f.vertexId[0]], newId[f.vertexId[1]], newId[f.vertexId[2]]}));
    for (const Face& f : sub.faces)
        got.insert(rotated({f.vertexId[0], f.vertexId[1], f.vertexId[2]}));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(sub.coreMaterialThreadId, in.coreMaterialThreadId);

    // The same input gives the same result.
    const ProgressiveMesh again = PlanProgressiveMesh(in);
    EXPECT_EQ(again.inputVertexIds, plan.inputVertexIds);
    EXPECT_EQ(again.collapseIds, plan.collapseIds);
    EXPECT_EQ(again.faceCollapseCounts, plan.faceCollapseCounts);
    EXPECT_EQ(again.lodCount, plan.lodCount);
}

TEST(ProgressiveMesh, IrregularInputStaysSound) {
    // A fin (three faces on one edge), a bow tie (two fans meeting in one
    // vertex), a face with a repeated corner and a vertex that no face uses.
    ProgressiveMeshInput in;
    const std::vector<P3> p = {{0, 0, 0}, {1, 0, 0},  {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1},
                               {2, 1, 0}, {2, -1, 0}, {3, 0, 0},   {9, 9, 9}};
    for (const P3& q : p) AddVertex(in, q, {0, 0, 1}, {0, 0});
    AddFace(in, 0, 1, 2);
    AddFace(in, 1, 0, 3);
    AddFace(in, 0, 1, 4);
    AddFace(in, 1, 5, 6);
    AddFace(in, 5, 7, 6);
    AddFace(in, 2, 2, 4);
    const KynCoreSubmesh sub = BuildProgressiveMesh(in);
    EXPECT_EQ(sub.GetFaceCount(), 5);  // the face with a repeated corner is dropped
    ExpectSoundAtEveryLevel(sub);
    // The unused vertex never collapses.
    const ProgressiveMesh plan = PlanProgressiveMesh(in);
    const auto unused = std::find(plan.inputVertexIds.begin(), plan.inputVertexIds.end(), 8);
    EXPECT_LT(unused - plan.inputVertexIds.begin(), sub.GetVertexCount() - sub.lodCount);

    // A tetrahedron cannot lose a vertex and stay a closed surface.
    ProgressiveMeshInput tetra;
    for (const P3& q : std::vector<P3>{{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}})
        AddVertex(tetra, q, q, {0, 0});
    AddFace(tetra, 0, 1, 2);
    AddFace(tetra, 0, 2, 3);
    AddFace(tetra, 0, 3, 1);
    AddFace(tetra, 1, 3, 2);
    EXPECT_EQ(BuildProgressiveMesh(tetra).lodCount, 0);
}

TEST(ProgressiveMesh, RefusesInconsistentInput) {
    const ProgressiveMeshInput good = SeamGrid(2);
    struct Case {
        const char* what;
        void (*spoil)(ProgressiveMeshInput&);
    };
    const Case cases[] = {
        {"corner past the end",
         [](ProgressiveMeshInput& in) {
             in.faces[0].vertexId[1] = static_cast<int32_t>(in.positions.size());
         }},
        {"negative corner", [](ProgressiveMeshInput& in) { in.faces[0].vertexId[2] = -1; }},
        {"missing normal", [](ProgressiveMeshInput& in) { in.normals.pop_back(); }},
        {"missing influences", [](ProgressiveMeshInput& in) { in.influences.pop_back(); }},
        {"short coordinate set",
         [](ProgressiveMeshInput& in) { in.textureCoordinates[0].pop_back(); }},
        {"NaN position", [](ProgressiveMeshInput& in) { in.positions[1].y = std::nanf(""); }},
        {"infinite weight",
         [](ProgressiveMeshInput& in) { in.influences[0][0].weight = INFINITY; }},
    };
    for (const Case& c : cases) {
        ProgressiveMeshInput in = good;
        c.spoil(in);
        EXPECT_THROW(PlanProgressiveMesh(in), std::invalid_argument) << c.what;
    }
    EXPECT_NO_THROW(PlanProgressiveMesh(good));
}

}  // namespace
