// The handshake's key and accept values, pinned to RFC 6455's worked example
// (section 1.3): an upgrade of the library that computes them shows here.
#include <websocket_key.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace zumavo_sdk;

TEST(WebSocketKeyTest, AcceptValueOfTheRfcSampleKey) {
    EXPECT_EQ(websocket_accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_FALSE(websocket_accept_for(std::string(200, 'k'))) << "longer than any key we send";
}

TEST(WebSocketKeyTest, KeysAreSixteenFreshBytesInBase64) {
    const std::string first = make_websocket_key();
    EXPECT_EQ(first.size(), 24u);
    EXPECT_TRUE(first.ends_with("==")) << first;
    EXPECT_NE(first, make_websocket_key());
}

}  // namespace
