// What travels between the library and the service.
#include <wire/foot_registration.hpp>
#include <wire/frame_codec.hpp>
#include <wire/protocol.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Checks single bytes against known bit patterns, because a round trip alone would also pass if
// encoder and decoder shared the same wrong order.
TEST(FrameCodec, FieldsSitAtTheirByteOffsetsLittleEndian) {
    QuatMsg msg{};
    msg.trans[0] = 1.0f;                    // 0x3F800000
    msg.root_quat_xyzw[3] = -2.0f;          // 0xC0000000 at byte 24
    msg.timestamp_ms = 0x0102030405060708;  // at byte 400
    // Four different bytes, as in the timestamp above, so that a swapped or shifted byte shows.
    wire::set_frame_sequence(msg, 0xA1B2C3D4);

    wire::FrameBytes bytes{};
    wire::encode_frame(msg, bytes);
    const auto at = [&](std::size_t i) { return std::to_integer<unsigned>(bytes[i]); };
    // Little-endian puts the highest byte last: 1.0f at bytes 0 to 3 is 00 00 80 3F, so byte 3
    // holds 3F and byte 2 holds 80.
    EXPECT_EQ(at(3), 0x3Fu);
    EXPECT_EQ(at(2), 0x80u);
    // The fourth root component starts at 12 + 3 * 4 = 24, so its highest byte is 27.
    EXPECT_EQ(at(27), 0xC0u);
    // The sequence number fills bytes 396 to 399, right before the timestamp at 400.
    EXPECT_EQ(at(396), 0xD4u);
    EXPECT_EQ(at(399), 0xA1u);
    EXPECT_EQ(at(400), 0x08u);
    EXPECT_EQ(at(407), 0x01u);

    QuatMsg back{};
    wire::decode_frame(bytes, back);
    // Compares the whole struct bit by bit, which also covers the fields left at zero.
    EXPECT_EQ(std::memcmp(&back, &msg, sizeof msg), 0);
    EXPECT_EQ(wire::frame_sequence(back), 0xA1B2C3D4u);
}

// The header's helpers read a decoded frame: joint j's quaternion sits at byte 28 + 16 j on the wire.
TEST(FrameCodec, HeaderHelpersReadJointsByIndexAndRefuseOthers) {
    wire::FrameBytes bytes{};
    for (std::uint32_t joint = 0; joint < 23; ++joint) {
        for (std::uint32_t c = 0; c < 4; ++c) {
            // Each component gets a value of its own, joint plus a quarter per component. Quarters
            // are exact in a float, so the checks below can use plain equality.
            const float value = static_cast<float>(joint) + 0.25f * static_cast<float>(c);
            std::memcpy(bytes.data() + 28 + 16 * joint + 4 * c, &value, sizeof value);  // little-endian hosts
        }
    }
    QuatMsg msg{};
    wire::decode_frame(bytes, msg);
    float xyzw[4] = {};
    // Joint 22 is the last one: it starts at byte 28 + 16 * 22 = 380 and ends at 396, where the
    // sequence number begins.
    ASSERT_EQ(zumavo_ws_sdk_frame_joint_quat(&msg, 22, xyzw), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(xyzw[0], 22.0f);
    EXPECT_EQ(xyzw[3], 22.75f);
    ASSERT_EQ(zumavo_ws_sdk_frame_joint_quat(&msg, 0, xyzw), ZUMAVO_WS_SDK_OK);
    EXPECT_EQ(xyzw[1], 0.25f);
    // Joint 23 would read the sequence number and the timestamp as a quaternion, so the index must
    // be refused.
    EXPECT_EQ(zumavo_ws_sdk_frame_joint_quat(&msg, 23, xyzw), ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(zumavo_ws_sdk_frame_joint_quat(nullptr, 0, xyzw), ZUMAVO_WS_SDK_E_ARGUMENT);
    EXPECT_EQ(zumavo_ws_sdk_frame_joint_quat(&msg, 0, nullptr), ZUMAVO_WS_SDK_E_ARGUMENT);
}

struct TargetCase {
    const char* app_name;
    std::int64_t uid;
    const char* target;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its target.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.target; }

class RequestTarget : public ::testing::TestWithParam<TargetCase> {};

// Runs both directions on one pair, so the builder and the parser are each held to the written
// target and not merely to each other.
TEST_P(RequestTarget, PercentEncodesEveryReservedByteAndParsesBack) {
    const auto& [app_name, uid, target] = GetParam();
    EXPECT_EQ(wire::make_request_target(app_name, uid), target);
    const auto parsed = wire::parse_request_target(target);
    // Ends the test here if parsing failed; the lines below dereference the result.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->app_name, app_name);
    EXPECT_EQ(parsed->uid, uid);
}

// The cases cover an empty name, a space as %20 rather than a plus sign, and the separators & and
// = inside a name. UTF-8 is encoded byte by byte with uppercase hex, while ~ . - _ stay as they
// are. The smallest int64 has no positive counterpart, so a parser that reads the digits first and
// negates afterwards would overflow.
INSTANTIATE_TEST_SUITE_P(
    Wire, RequestTarget,
    ::testing::Values(TargetCase{"kelvan_app", 0, "/pose?app=kelvan_app&uid=0"},
                      TargetCase{"", -1, "/pose?app=&uid=-1"},
                      TargetCase{"a b&c=d/%", 42, "/pose?app=a%20b%26c%3Dd%2F%25&uid=42"},
                      TargetCase{"caf\xC3\xA9~.-_", std::numeric_limits<std::int64_t>::min(),
                                 "/pose?app=caf%C3%A9~.-_&uid=-9223372036854775808"}));

// The order is fixed, app before uid, and both must be there. The uid must be digits to the very
// end and fit an int64: the last target's 20 digits exceed the maximum of about 9.2e18. A percent
// sign needs two hex digits after it.
TEST(RequestTarget, RejectsOtherTargets) {
    for (const char* target : {"/", "/pose", "/pose?uid=1&app=x", "/pose?app=x", "/pose?app=x&uid=", "/pose?app=x&uid=1z",
                               "/pose?app=%2&uid=1", "/pose?app=%zz&uid=1", "/other?app=x&uid=1",
                               "/pose?app=x&uid=99999999999999999999"}) {
        EXPECT_FALSE(wire::parse_request_target(target)) << target;
    }
}

TEST(FootRegistration, RoundTripsTwelvePoints) {
    wire::FootVertices vertices{};
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const auto f = static_cast<float>(i);
        // Tenths and multiples of 1e-7 have no exact binary form, so the text must carry enough
        // digits to give back the very same float. For i = 0, y is negative zero, which compares
        // equal to zero.
        vertices[i] = {f * 0.1f, -f, 1e-7f * f};
    }
    const auto decoded = wire::decode_foot_registration(wire::encode_foot_registration(vertices));
    ASSERT_TRUE(decoded);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        EXPECT_EQ((*decoded)[i].x, vertices[i].x);
        EXPECT_EQ((*decoded)[i].y, vertices[i].y);
        EXPECT_EQ((*decoded)[i].z, vertices[i].z);
    }
}

// The message's bytes as the service reads them, written out by hand.
TEST(FootRegistration, IsThisExactText) {
    wire::FootVertices vertices{};
    std::string points;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        vertices[i] = {static_cast<float>(i), -0.5f, 0.25f};
        // Whole numbers keep their .0, and a comma precedes every point but the first: the last
        // one reads ,[11.0,-0.5,0.25].
        points += (i ? ",[" : "[") + std::to_string(i) + ".0,-0.5,0.25]";
    }
    const std::string text = R"({"type":"register_foot_vertices","vertices":[)" + points + "]}";
    // Compares the text as a whole, so key order and the absence of spaces count too.
    EXPECT_EQ(wire::encode_foot_registration(vertices), text);
    const auto decoded = wire::decode_foot_registration(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)[11].x, 11.0f);
    EXPECT_EQ((*decoded)[11].z, 0.25f);
}

// Each of the last four texts has the right type and breaks one rule of the points: 11 instead of
// 12, a string as a coordinate, a point of two numbers, and 1e300, which is a finite double but
// beyond the float maximum of about 3.4e38.
TEST(FootRegistration, RejectsAnythingElse) {
    const std::string eleven = R"([[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]])";
    const std::string twelve_with_string = R"([[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,"1",0]])";
    const std::string twelve_short = R"([[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0]])";
    const std::string twelve_huge = R"([[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,1e300]])";
    for (const std::string& text :
         {std::string{"not json"}, std::string{"[]"}, std::string{R"({"type":"other","vertices":[]})"},
          R"({"type":"register_foot_vertices","vertices":)" + eleven + "}",
          R"({"type":"register_foot_vertices","vertices":)" + twelve_with_string + "}",
          R"({"type":"register_foot_vertices","vertices":)" + twelve_short + "}",
          R"({"type":"register_foot_vertices","vertices":)" + twelve_huge + "}"}) {
        EXPECT_FALSE(wire::decode_foot_registration(text)) << text;
    }
}

}  // namespace
