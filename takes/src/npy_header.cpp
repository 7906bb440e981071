/*
 * Turns the start of a .npy stream into an NpyHeader. The preamble gives the version and the
 * length of the header text, which is read whole, normalized and then split into 'key': value
 * items. Normalizing comes first because the splitting and the key search know only the ' quote
 * and expect no blanks around the colon. The same splitter serves the dictionary and the shape
 * tuple. Each broken rule ends in fail(), so a returned header has all three required keys.
 */
#include <takes/npy_header.hpp>

#include <array>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace takes {
namespace {

constexpr std::string_view magic = "\x93NUMPY";
// numpy itself refuses headers beyond this size unless told otherwise.
constexpr std::uint32_t max_header_length = 1u << 20;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Whitespace outside quoted strings goes; every quote becomes '.
std::string normalized(std::string_view text) {
    std::string out;
    // Holds the quote character that opened the current string, or 0 outside one; only that same
    // character closes it.
    char quote = 0;
    for (const char c : text) {
        if (quote) {
            if (c == quote) {
                quote = 0;
                out += '\'';
            } else {
                out += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += '\'';
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    if (quote) fail("unterminated string in the header");
    return out;
}

// Splits "a,b,(c,d)," at the commas outside brackets and quotes; a trailing comma gives no item.
std::vector<std::string_view> top_level_items(std::string_view text) {
    std::vector<std::string_view> items;
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') quoted = !quoted;
        // Brackets and commas inside a string are text, so they neither change the depth nor
        // split.
        if (quoted) continue;
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        // Checked at each step, since ")(" would be back at depth zero by the end.
        if (depth < 0) fail("unbalanced brackets in the header");
        if (c == ',' && depth == 0) {
            items.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (depth != 0) fail("unbalanced brackets in the header");
    if (start < text.size()) items.push_back(text.substr(start));
    return items;
}

std::vector<std::uint64_t> parse_shape(std::string_view value) {
    if (value.size() < 2 || value.front() != '(' || value.back() != ')') {
        fail("shape is not a tuple: " + std::string(value));
    }
    std::vector<std::uint64_t> shape;
    // "(3,)" leaves "3," and yields one dimension; "()" leaves nothing and yields an empty shape.
    for (const auto item : top_level_items(value.substr(1, value.size() - 2))) {
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
        // The number must fill the whole item: "-1", "3x", an empty item and a value beyond 64
        // bits are all refused.
        if (ec != std::errc{} || end != item.data() + item.size()) {
            fail("shape holds a value that is not a count: " + std::string(value));
        }
        shape.push_back(n);
    }
    return shape;
}

}  // namespace

NpyHeader read_npy_header(std::istream& in) {
    std::array<char, 12> preamble{};
    if (!in.read(preamble.data(), 8)) fail("too short to be a .npy file");
    if (std::string_view(preamble.data(), magic.size()) != magic) fail("not a .npy file (no NUMPY magic)");
    const auto major = static_cast<unsigned char>(preamble[6]);
    // Version 1 stores the header length in two bytes, versions 2 and 3 in four.
    const std::uint64_t length_size = major == 1 ? 2 : 4;
    if (major < 1 || major > 3) fail(".npy format version " + std::to_string(major) + " is not known");
    if (!in.read(preamble.data() + 8, static_cast<std::streamsize>(length_size))) {
        fail("the header is cut short");
    }
    std::uint32_t length = 0;
    for (std::uint64_t i = 0; i < length_size; ++i) {
        // Lowest byte first: 0x76 0x00 gives 118, and with version 1 the data then starts at 8 + 2
        // + 118 = 128.
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(preamble[8 + i])) << (8 * i);
    }
    if (length > max_header_length) fail("the header is implausibly long");
    std::string text(length, '\0');
    if (!in.read(text.data(), length)) fail("the header is cut short");

    const std::string dict = normalized(text);
    if (dict.size() < 2 || dict.front() != '{' || dict.back() != '}') fail("the header is not a dictionary");
    NpyHeader header;
    header.data_offset = 8 + length_size + length;
    bool has_descr = false, has_order = false, has_shape = false;
    for (const auto item : top_level_items(std::string_view(dict).substr(1, dict.size() - 2))) {
        // Finds the key's closing quote: in 'shape':(3,) it is at 6, so the key is the five
        // characters from 1 and the value starts at 8.
        const auto colon = item.find("':");
        if (item.empty() || item.front() != '\'' || colon == std::string_view::npos) {
            fail("the header holds an item that is not 'key': value");
        }
        const auto key = item.substr(1, colon - 1);
        const auto value = item.substr(colon + 2);
        // Keys other than these three are skipped, and a repeated key overwrites the earlier
        // value.
        if (key == "descr") {
            header.descr = value;
            has_descr = true;
        } else if (key == "fortran_order") {
            if (value != "True" && value != "False") fail("fortran_order is neither True nor False");
            header.fortran_order = value == "True";
            has_order = true;
        } else if (key == "shape") {
            header.shape = parse_shape(value);
            has_shape = true;
        }
    }
    if (!has_descr || !has_order || !has_shape) {
        fail("the header lacks one of 'descr', 'fortran_order', 'shape'");
    }
    return header;
}

}  // namespace takes
