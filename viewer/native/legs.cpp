/*
 * Turns two foot bone ids into the legs they end, using parent links alone. The ancestors of each
 * foot are listed nearest first, so index 0 is the knee and index 1 the hip. The checks run from
 * missing feet to short chains to shared bones, and the first failure sets the problem text.
 */
#include "legs.h"

#include <algorithm>
#include <array>
#include <vector>

#include "kynema/kynema.h"

namespace kynview {

namespace {

// The bone's ancestors, nearest first.
std::vector<int> Ancestors(const KynSkeleton& skeleton, int boneId) {
    std::vector<int> above;
    const KynBone* bone = skeleton.GetBone(boneId);
    // A bone tree has no cycles; the count bounds a damaged one all the same.
    while (bone != nullptr && above.size() < static_cast<size_t>(skeleton.GetBoneCount())) {
        const int parentId = bone->GetCoreBone()->parentId;
        bone = skeleton.GetBone(parentId);
        if (bone != nullptr) above.push_back(parentId);
    }
    return above;
}

}  // namespace

std::optional<TLegs> ChooseLegs(const KynSkeleton& skeleton, int leftFoot, int rightFoot,
                                std::string& problem) {
    const std::array<int, 2> feet{leftFoot, rightFoot};
    std::array<std::vector<int>, 2> above;
    for (int side = 0; side < 2; ++side) {
        if (skeleton.GetBone(feet[side]) == nullptr) {
            problem = "choose both feet";
            return std::nullopt;
        }
        above[side] = Ancestors(skeleton, feet[side]);
        if (above[side].size() < 2) {
            problem = std::string(side == 0 ? "the left" : "the right") +
                      " foot needs a knee and a hip above it";
            return std::nullopt;
        }
    }
    const std::array<int, 6> chains = {feet[0], above[0][0], above[0][1],
                                       feet[1], above[1][0], above[1][1]};
    for (int id : chains)
        if (std::count(chains.begin(), chains.end(), id) > 1) {
            problem = "the two legs share a bone";
            return std::nullopt;
        }
    // Starting at 2 skips knee and hip. With left ancestors {4, 3, 1, 0} and right {7, 6, 1, 0},
    // the left side tries bone 1 first and finds it on the right, so the nearest common bone is
    // returned rather than the root.
    for (size_t i = 2; i < above[0].size(); ++i)
        if (std::find(above[1].begin() + 2, above[1].end(), above[0][i]) != above[1].end())
            return TLegs{feet, above[0][i]};
    problem = "no bone above both hips";
    return std::nullopt;
}

}  // namespace kynview
