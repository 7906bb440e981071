/*
 * Packs one pose into OSC bundles written into the encoder's own buffers, moving to the next
 * buffer when a bundle refuses a message. The length of each bundle goes into sizes_, which
 * datagram(i) uses to cut its span.
 */
#include "vmc/vmc_encoder.hpp"

#include "vmc/osc_bundle_writer.hpp"

namespace relay {

std::size_t VmcEncoder::encode(const VmcPose& pose, float seconds) noexcept {
    std::size_t count = 0;
    OscBundleWriter bundle(buffers_[count]);
    // Every message fits an empty bundle, so a refusal means "start another".
    auto add = [&](auto&& write) {
        if (write(bundle)) return;
        sizes_[count++] = bundle.size();
        bundle = OscBundleWriter(buffers_[count]);
        write(bundle);
    };
    add([&](OscBundleWriter& w) { return w.add_int("/VMC/Ext/OK", 1); });
    add([&](OscBundleWriter& w) { return w.add_float("/VMC/Ext/T", seconds); });
    add([&](OscBundleWriter& w) {
        return w.add_transform("/VMC/Ext/Root/Pos", "root", pose.root.position, pose.root.rotation);
    });
    for (std::size_t b = 0; b < vmc_bone_count; ++b) {
        add([&](OscBundleWriter& w) {
            return w.add_transform("/VMC/Ext/Bone/Pos", vmc_bones[b].name, pose.bones[b].position,
                                   pose.bones[b].rotation);
        });
    }
    // The last bundle was never refused a message, so its size is recorded here.
    sizes_[count++] = bundle.size();
    return count;
}

}  // namespace relay
