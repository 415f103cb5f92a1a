// The skinning kernels of every lane path against their rule evaluated here with
// std::fma, bit for bit, on frames and influences made to stress an exact fused
// multiply-add built from plain operations: random ones, sums that cancel to the
// rounding error of a product, sums that fall on or next to a point halfway
// between two doubles, entries at and past the edges of the range the fast forms
// cover, and terms that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kynema/coremesh.h"
#include "kynema/internal/skinlayout.h"
#include "kynema/internal/skinning.h"
#include "tests/support/lane_path.h"

namespace {

constexpr int kBones = 48;

// The frame with these rows, and its columns.
KynBoneFrame FrameOf(const double (&rows)[3][4]) {
    KynBoneFrame frame{};
    for (int r = 0; r < 3; ++r)
        for (int l = 0; l < 4; ++l) frame.rows[r][l] = frame.columns[l][r] = rows[r][l];
    return frame;
}

// Vertex p of the layout by the rule: per influence the term (x, y, z, h) times
// the weight, times each row lane by lane, each product added to its lane's sum
// (from +0) with one rounding; per row (l0 + l1) + (l2 + l3), rounded to float.
// Normals are then scaled by 1 / length rounded to float.
KynVector Rule(const KynSkinInfluences& skin, int p, const KynBoneFrame* frames, bool normal) {
    double lanes[3][4] = {};
    for (int32_t j = skin.start[p]; j < skin.start[p + 1]; ++j) {
        const KynSkinInfluence& influence = skin.influences[j];
        const float* v = normal ? influence.normal : influence.position;
        const double w = skin.weights[j];
        const double term[4] = {v[0] * w, v[1] * w, v[2] * w, (normal ? 0.0 : 1.0) * w};
        for (int r = 0; r < 3; ++r)
            for (int l = 0; l < 4; ++l)
                lanes[r][l] = std::fma(frames[influence.boneId].rows[r][l], term[l], lanes[r][l]);
    }
    float sum[3];
    for (int r = 0; r < 3; ++r)
        sum[r] = static_cast<float>((lanes[r][0] + lanes[r][1]) + (lanes[r][2] + lanes[r][3]));
    if (!normal) return KynVector(sum[0], sum[1], sum[2]);
    const double x = sum[0], y = sum[1], z = sum[2];
    const double length2 = x * x + y * y + z * z;
    const double s = length2 == 0.0 ? 0.0 : static_cast<float>(1.0 / std::sqrt(length2));
    return KynVector(static_cast<float>(x * s), static_cast<float>(y * s),
                     static_cast<float>(z * s));
}

bool SameFloat(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Case {
    std::string name;
    std::vector<KynBoneFrame> frames;  // one per bone
    Vertexes vertices;
};

// Every path's three entry points against the rule, vertex by vertex.
void ExpectTheRule(const Case& c) {
    SCOPED_TRACE(c.name);
    KynCoreSubmesh submesh;
    submesh.vertices = c.vertices;
    const std::shared_ptr<const KynSkinInfluences> skin =
        KynMakeSkinLayout(submesh, static_cast<int>(c.frames.size()));
    const int n = static_cast<int>(c.vertices.size());
    for (KynLanePath path : {KynLanePath::Portable, KynLanePath::Avx2, KynLanePath::Avx512}) {
        const LanePathScope scope(path);
        if (!scope.Offered()) continue;
        std::vector<KynVector> positions(n), normals(n), bothPositions(n), bothNormals(n);
        KynSkinPositions(*skin, 0, n, c.frames.data(), positions.data());
        KynSkinNormals(*skin, 0, n, c.frames.data(), normals.data());
        KynSkinBoth(*skin, 0, n, c.frames.data(), bothPositions.data(), bothNormals.data());
        int mismatches = 0;
        for (int p = 0; p < n; ++p) {
            const int id = skin->vertexId[p];
            for (bool normal : {false, true}) {
                const KynVector expected = Rule(*skin, p, c.frames.data(), normal);
                for (const KynVector& got : normal
                                                ? std::vector{normals[id], bothNormals[id]}
                                                : std::vector{positions[id], bothPositions[id]}) {
                    if (SameFloat(got.x, expected.x) && SameFloat(got.y, expected.y) &&
                        SameFloat(got.z, expected.z))
                        continue;
                    if (++mismatches <= 3)
                        ADD_FAILURE() << "path " << static_cast<int>(path) << " vertex " << id
                                      << (normal ? " normal " : " position ") << std::hexfloat
                                      << got.x << " " << got.y << " " << got.z << ", expected "
                                      << expected.x << " " << expected.y << " " << expected.z;
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << "path " << static_cast<int>(path);
    }
}

// A double with a random sign, `bits` significant bits and an exponent in [lo, hi].
double RandomDouble(std::mt19937_64& random, int bits, int lo, int hi) {
    const uint64_t mantissa = (random() >> (64 - bits)) | (uint64_t(1) << (bits - 1));
    const int exponent = std::uniform_int_distribution<int>(lo, hi)(random);
    const double value = std::ldexp(double(mantissa), exponent - bits + 1);
    return random() & 1 ? -value : value;
}

float RandomFloat(std::mt19937_64& random, int lo, int hi) {
    return static_cast<float>(RandomDouble(random, 1 + int(random() % 24), lo, hi));
}

KynVector RandomVector(std::mt19937_64& random, int lo, int hi) {
    return KynVector(RandomFloat(random, lo, hi), RandomFloat(random, lo, hi),
                     RandomFloat(random, lo, hi));
}

// Frames of rotations and translations as the pose makes them.
std::vector<KynBoneFrame> PoseFrames(std::mt19937_64& random) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<KynBoneFrame> frames(kBones);
    for (KynBoneFrame& frame : frames) {
        const KynQuaternion q(unit(random), unit(random), unit(random), unit(random));
        const KynVector t(10 * unit(random), 10 * unit(random), 10 * unit(random));
        KynMakeSkinFrame(t, q, true, frame);
    }
    return frames;
}

// Frames whose rotation entries have `bits` significant bits at exponents
// lo .. hi, with float translations.
std::vector<KynBoneFrame> EntryFrames(std::mt19937_64& random, int bits, int lo, int hi) {
    std::vector<KynBoneFrame> frames;
    for (int b = 0; b < kBones; ++b) {
        double rows[3][4];
        for (auto& row : rows) {
            for (int l = 0; l < 3; ++l) row[l] = RandomDouble(random, bits, lo, hi);
            row[3] = RandomFloat(random, -20, 20);
        }
        frames.push_back(FrameOf(rows));
    }
    return frames;
}

// Random vertices of 0 to 6 influences (1 of weight 1 for the rigid ones).
Vertexes RandomVertices(std::mt19937_64& random, int count, int lo, int hi) {
    Vertexes vertices(count);
    for (Vertex& vertex : vertices) {
        const int n = static_cast<int>(random() % 7);
        for (int k = 0; k < n; ++k)
            vertex.influences.push_back(
                Influence{static_cast<int>(random() % kBones),
                          n == 1 && random() % 2 ? 1.0f : RandomFloat(random, -8, 0),
                          RandomVector(random, lo, hi), RandomVector(random, lo, hi)});
    }
    return vertices;
}

TEST(SkinRuleTest, EveryPathGivesTheRuleBitForBit) {
    std::mt19937_64 random(3);
    std::vector<Case> cases;
    cases.push_back({"posed", PoseFrames(random), RandomVertices(random, 700, -6, 4)});
    cases.push_back(
        {"wide entries", EntryFrames(random, 53, -60, 60), RandomVertices(random, 700, -60, 60)});
    // Entries and terms at the edges of the fast forms' range and past them:
    // each call's frames in it or not.
    cases.push_back({"entries near 2^400", EntryFrames(random, 53, 398, 399),
                     RandomVertices(random, 200, 100, 127)});
    cases.push_back({"entries near 2^-400", EntryFrames(random, 53, -400, -399),
                     RandomVertices(random, 200, -149, -126)});
    cases.push_back({"entries past 2^400", EntryFrames(random, 53, 400, 401),
                     RandomVertices(random, 200, -10, 10)});
    cases.push_back({"entries below 2^-400", EntryFrames(random, 53, -460, -401),
                     RandomVertices(random, 200, -10, 10)});
    {
        std::vector<KynBoneFrame> frames = PoseFrames(random);
        frames[2].rows[1][3] = frames[2].columns[3][1] = 0.1;  // not a float
        cases.push_back({"translation not a float", frames, RandomVertices(random, 200, -6, 4)});
    }
    {
        std::vector<KynBoneFrame> frames = PoseFrames(random);
        frames[3].rows[0][1] = frames[3].columns[1][0] = std::numeric_limits<double>::quiet_NaN();
        cases.push_back({"NaN entry", frames, RandomVertices(random, 200, -6, 4)});
    }

    // Sums that cancel: the second influence takes back the first one's product
    // but for its rounding error, or a few units more or less.
    {
        Case c{"cancellations", EntryFrames(random, 53, -4, 4), {}};
        for (int b = 0; b < kBones; b += 2) {
            KynBoneFrame& opposite = c.frames[b + 1];
            for (int r = 0; r < 3; ++r)
                for (int l = 0; l < 3; ++l) {
                    double a = -c.frames[b].rows[r][l];
                    for (int k = int(random() % 5) - 2; k != 0; k += k > 0 ? -1 : 1)
                        a = std::nextafter(a, k > 0 ? INFINITY : -INFINITY);
                    opposite.rows[r][l] = opposite.columns[l][r] = a;
                }
        }
        for (int i = 0; i < 400; ++i) {
            const int b = 2 * static_cast<int>(random() % 2);
            const float w = RandomFloat(random, -4, 0);
            const KynVector p = RandomVector(random, -4, 4), n = RandomVector(random, -4, 4);
            Vertex vertex;
            vertex.influences = {Influence{b, w, p, n}, Influence{b + 1, w, p, n}};
            c.vertices.push_back(vertex);
        }
        cases.push_back(c);
    }

    // Sums on or next to the point halfway between two doubles: bone 0 puts
    // float halfway points M (1 + 2^-24 and the like) in lane x of its rows,
    // bone i adds a * b, b = v w a product of floats, a made so that a * b is
    // within a unit of its last place of half a unit of M (2^-53), above or
    // below. Where a * b rounds to exactly that half, rounding it first and then
    // the sum gives the wrong double, and the wrong float: M itself rounds to
    // even, M and a unit more or less do not.
    {
        Case c{"halfway points", {}, {}};
        const double m[3] = {1.0 + 0x1p-24, -(1.0 + 0x1p-24), 1.0 + 0x3p-24};
        double halfway[3][4] = {{m[0], 0, 0, 0}, {m[1], 0, 0, 0}, {m[2], 0, 0, 0}};
        c.frames.push_back(FrameOf(halfway));
        std::vector<float> terms, weights;
        constexpr int kPairs = 1500;
        for (int b = 1; b <= kPairs; ++b) {
            auto nearOne = [&] {
                return 1.0f + std::ldexp(float(int(random() % 4097) - 2048), -23);
            };
            const float v = nearOne(), w = nearOne();
            const double product = double(v) * w;
            double rows[3][4] = {};
            for (int r = 0; r < 3; ++r) {
                // Half a unit of M over the product, a few units either side.
                double a = std::copysign(0x1p-53, m[r]) / product;
                for (int k = int(random() % 5) - 2; k != 0; k += k > 0 ? -1 : 1)
                    a = std::nextafter(a, k > 0 ? INFINITY : -INFINITY);
                rows[r][0] = random() % 4 == 0 ? -a : a;
            }
            c.frames.push_back(FrameOf(rows));
            terms.push_back(v);
            weights.push_back(w);
        }
        for (int b = 1; b <= kPairs; ++b) {
            const float v = terms[b - 1];
            Vertex vertex;
            vertex.influences = {Influence{0, 1.0f, {1, 1, 1}, {1, 1, 1}},
                                 Influence{b, weights[b - 1], {v, v, v}, {v, v, v}}};
            c.vertices.push_back(vertex);
        }
        cases.push_back(c);
    }

    // Terms that are not finite among finite ones.
    {
        Case c{"not finite", PoseFrames(random), RandomVertices(random, 300, -6, 4)};
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (size_t i = 0; i < c.vertices.size(); i += 17) {
            Influences& influences = c.vertices[i].influences;
            if (influences.empty()) continue;
            Influence& influence = influences[i % influences.size()];
            switch (i % 4) {
                case 0:
                    influence.weight = inf;
                    break;
                case 1:
                    influence.weight = nan;
                    break;
                case 2:
                    influence.position.y = -inf;
                    break;
                default:
                    influence.normal.x = nan;
            }
        }
        cases.push_back(c);
    }
    for (const Case& c : cases) ExpectTheRule(c);
}

}  // namespace
