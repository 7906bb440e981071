/*
 * Turns a set of foot vertices into a JSON text message and back; the decoder takes only the shape
 * the encoder writes, an object with the type string and exactly foot_vertex_count triples, and
 * yields nothing rather than a partial set.
 */
#include "wire/foot_registration.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace wire {
namespace {
constexpr std::string_view message_type = "register_foot_vertices";
}

std::string encode_foot_registration(const FootVertices& vertices) {
    nlohmann::json points = nlohmann::json::array();
    for (const Vec3f& v : vertices) points.push_back({v.x, v.y, v.z});
    return nlohmann::json{{"type", message_type}, {"vertices", std::move(points)}}.dump();
}

std::optional<FootVertices> decode_foot_registration(std::string_view text) {
    // Malformed text gives a discarded value instead of an exception, and that value fails
    // is_object() below.
    const auto message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object() || message.value("type", "") != message_type) return std::nullopt;
    const auto points = message.find("vertices");
    if (points == message.end() || !points->is_array() || points->size() != foot_vertex_count) {
        return std::nullopt;
    }
    FootVertices vertices{};
    for (std::size_t i = 0; i < foot_vertex_count; ++i) {
        const auto& p = (*points)[i];
        if (!p.is_array() || p.size() != 3) return std::nullopt;
        float xyz[3];
        for (std::size_t k = 0; k < 3; ++k) {
            if (!p[k].is_number()) return std::nullopt;
            xyz[k] = p[k].get<float>();
            // A number too large for a float, such as 1e39, would otherwise get through as
            // infinity.
            if (!std::isfinite(xyz[k])) return std::nullopt;
        }
        vertices[i] = {xyz[0], xyz[1], xyz[2]};
    }
    return vertices;
}

}  // namespace wire
