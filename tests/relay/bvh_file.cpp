/*
 * Reads a BVH file word by word up to MOTION and line by line after it. A stack of open braces
 * tells which joint a new one hangs from and whether an OFFSET belongs to a joint or to its End
 * Site. Unknown words, a missing header and unclosed braces throw, while the motion rows are
 * stored as they come, without comparing them with the frame or channel counts.
 */
#include "bvh_file.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace relay_test {

BvhFile read_bvh(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    BvhFile bvh;
    std::vector<int> open;  // joints whose braces are open; -2 for an End Site
    bool end_site_next = false;
    std::string word;
    in >> word;
    if (word != "HIERARCHY") throw std::runtime_error("no HIERARCHY");
    while (in >> word && word != "MOTION") {
        if (word == "ROOT" || word == "JOINT") {
            BvhJoint joint;
            in >> joint.name;
            // The nearest open joint is the parent; End Site marks are passed over. For the root
            // the stack is empty and parent stays -1.
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (*it >= 0) {
                    joint.parent = *it;
                    break;
                }
            }
            bvh.joints.push_back(joint);
        } else if (word == "End") {
            in >> word;  // Site
            bvh.joints.back().has_end_site = true;
            end_site_next = true;
        } else if (word == "{") {
            // A joint is appended before its brace is read, so the newest index is the one this
            // brace opens.
            open.push_back(end_site_next ? -2 : static_cast<int>(bvh.joints.size()) - 1);
            end_site_next = false;
        } else if (word == "}") {
            open.pop_back();
        } else if (word == "OFFSET") {
            std::array<double, 3> v{};
            in >> v[0] >> v[1] >> v[2];
            if (!open.empty() && open.back() == -2) {
                bvh.joints.back().end_site = v;
            } else {
                bvh.joints.back().offset = v;
            }
        } else if (word == "CHANNELS") {
            int n = 0;
            in >> n;
            for (int i = 0; i < n && in >> word; ++i) bvh.joints.back().channels.push_back(word);
        } else {
            throw std::runtime_error("unexpected word " + word);
        }
    }
    if (word != "MOTION" || !open.empty()) throw std::runtime_error("unbalanced hierarchy");
    in >> word >> bvh.frames;  // Frames:
    in >> word >> word >> bvh.frame_time;  // Frame Time:
    std::string line;
    // Finishes the Frame Time line, so the loop below starts on the first row of numbers.
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream numbers(line);
        std::vector<double> row;
        for (double v; numbers >> v;) row.push_back(v);
        bvh.motion.push_back(row);
    }
    return bvh;
}

}  // namespace relay_test
