/*
 * Builds the fixed table of poses from one seeded generator; the order of the draws decides the
 * values, so an added or moved draw changes what follows.
 */
#include "random_poses.hpp"

#include <cmath>
#include <cstring>
#include <random>

namespace bench {

std::vector<QuatMsg> random_poses() {
    std::mt19937 random(240);
    std::normal_distribution<float> normal;
    std::vector<QuatMsg> frames(distinct_poses);
    for (QuatMsg& f : frames) {
        std::memset(&f, 0, sizeof f);
        f.trans[0] = normal(random), f.trans[1] = 0.95f, f.trans[2] = normal(random);
        // Four independent normal draws divided by their length give an evenly spread rotation;
        // the sum is complete before the first division.
        auto unit = [&](float* q) {
            float n = 0;
            for (int i = 0; i < 4; ++i) {
                q[i] = normal(random);
                n += q[i] * q[i];
            }
            for (int i = 0; i < 4; ++i) q[i] /= std::sqrt(n);
        };
        unit(f.root_quat_xyzw);
        for (int j = 0; j < 23; ++j) {
            float q[4];
            unit(q);
            std::memcpy(f.pose_data + 16 * j, q, sizeof q);
        }
    }
    return frames;
}

}  // namespace bench
