/*
 * Turns one datagram into a list of messages and throws at the first thing that breaks the format.
 * read_bundle walks the header and the element sizes with one Cursor, then gives each element a
 * second Cursor over its own bytes, so a message cannot read into the next one. The typetags
 * decide which reads follow, and the values land in the vector of their type in the order they
 * came.
 */
#include "osc_reader.hpp"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace relay_test {
namespace {

// A view, not an owner, of the bytes. at never passes data.size(), so data.size() - at cannot
// wrap; both methods check before they advance.
struct Cursor {
    std::span<const std::byte> data;
    std::size_t at = 0;

    std::uint32_t u32() {
        if (data.size() - at < 4) throw std::runtime_error("a number runs past the end");
        std::uint32_t v = 0;
        // Big-endian: 3f c0 00 00 becomes 0x3fc00000, the bits of 1.5f.
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint32_t>(data[at + i]);
        at += 4;
        return v;
    }
    std::string string() {
        std::size_t end = at;
        while (end < data.size() && data[end] != std::byte{0}) ++end;
        if (end == data.size()) throw std::runtime_error("a string without its NUL");
        std::string s(reinterpret_cast<const char*>(data.data() + at), end - at);
        // Rounds up with room for at least one NUL: 3 characters take 4 bytes, 4 take 8.
        const std::size_t padded = (s.size() + 4) & ~std::size_t{3};
        if (data.size() - at < padded) throw std::runtime_error("a string's padding runs past the end");
        for (std::size_t i = end; i < at + padded; ++i) {
            if (data[i] != std::byte{0}) throw std::runtime_error("padding that is not zero");
        }
        at += padded;
        return s;
    }
};

}  // namespace

std::vector<OscMessage> read_bundle(std::span<const std::byte> datagram) {
    Cursor c{datagram};
    if (c.string() != "#bundle") throw std::runtime_error("not a bundle");
    if (c.u32() != 0 || c.u32() != 1) throw std::runtime_error("the timetag is not 1 (immediately)");
    std::vector<OscMessage> messages;
    while (c.at < datagram.size()) {
        const std::uint32_t size = c.u32();
        // A size of 0 gets through here, but the address read below then finds no NUL and throws.
        if (size % 4 != 0 || datagram.size() - c.at < size) throw std::runtime_error("a bad element size");
        Cursor m{datagram.subspan(c.at, size)};
        c.at += size;
        OscMessage message;
        message.address = m.string();
        message.tags = m.string();
        if (message.tags.empty() || message.tags[0] != ',') throw std::runtime_error("no typetag string");
        for (const char tag : message.tags.substr(1)) {
            switch (tag) {
                case 's': message.strings.push_back(m.string()); break;
                case 'f': message.floats.push_back(std::bit_cast<float>(m.u32())); break;
                case 'i': message.ints.push_back(static_cast<std::int32_t>(m.u32())); break;
                default: throw std::runtime_error(std::string("an unknown typetag ") + tag);
            }
        }
        if (m.at != size) throw std::runtime_error("bytes after a message's arguments");
        messages.push_back(std::move(message));
    }
    return messages;
}

}  // namespace relay_test
