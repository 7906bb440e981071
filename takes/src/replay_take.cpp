/*
 * Loads a recorded take into memory and tells how long playback should wait between its frames.
 * load gets the element type, shape and data offset from read_npy_header, accepts only a non-empty
 * one-dimensional array whose records fill the rest of the file exactly, then decodes them into
 * two vectors of equal length: poses and arrival offsets. gap_after works from the offsets alone
 * and takes k modulo their count, so it relies on load having refused an empty take.
 */
#include <takes/replay_take.hpp>

#include <takes/npy_header.hpp>

#include "wire/frame_codec.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <span>
#include <stdexcept>

namespace takes {
namespace {

constexpr std::size_t record_size = wire::frame_size + 8;
// Arrival times beyond this (a year) are no recording but a broken file.
constexpr double max_arrival_s = 365.0 * 24 * 3600;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Shifts the bytes together, so the result does not depend on the host's byte order; going through
// unsigned char keeps a byte of 0x80 or more from sign-extending over the higher bits.
double little_endian_double(const char* bytes) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return std::bit_cast<double>(bits);
}

}  // namespace

ReplayTake ReplayTake::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open the file");
    const NpyHeader header = read_npy_header(in);
    if (header.descr != take_descr) {
        // The file's own text, cut short (main escapes what is not printable).
        constexpr std::size_t shown = 200;
        const bool cut = header.descr.size() > shown;
        fail("not a take: its element type is " + header.descr.substr(0, shown) +
             (cut ? "..." : "") + ", expected " + std::string(take_descr));
    }
    if (header.shape.size() != 1) fail("not a take: the array is not one-dimensional");
    const std::uint64_t count = header.shape[0];
    if (count == 0) fail("the take holds no frames");

    in.seekg(0, std::ios::end);
    const auto file_size = static_cast<std::uint64_t>(in.tellg());
    // A data offset past the end gives 0 here, where a plain unsigned subtraction would wrap to a
    // huge size.
    const std::uint64_t available = file_size - std::min(file_size, header.data_offset);
    // Checked before anything is allocated, so a forged count costs nothing.
    if (count > available / record_size || available != count * record_size) {
        fail("truncated or padded: " + std::to_string(count) + " frames need " +
             std::to_string(count * record_size) + " bytes of data, the file has " +
             std::to_string(available));
    }
    in.seekg(static_cast<std::streamoff>(header.data_offset));

    ReplayTake take;
    take.frames_.resize(count);
    take.offsets_.resize(count);
    std::vector<char> record(record_size);
    double first = 0, previous = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        if (!in.read(record.data(), record_size)) fail("cannot read frame " + std::to_string(k));
        wire::decode_frame(std::span<const std::byte, wire::frame_size>(
                               reinterpret_cast<const std::byte*>(record.data()), wire::frame_size),
                           take.frames_[k]);
        const double arrival = little_endian_double(record.data() + wire::frame_size);
        if (k == 0) first = take.first_arrival_s_ = arrival;
        // NaN compares false with everything, so only isfinite catches it; the upper limit also
        // keeps the cast to Duration below within range.
        if (!std::isfinite(arrival) || (k > 0 && arrival < previous) || arrival - first > max_arrival_s) {
            fail("frame " + std::to_string(k) + " has arrival_s " + std::to_string(arrival) +
                 ": arrival times must be finite and never decrease");
        }
        previous = arrival;
        // Relative to the first arrival, so offsets_[0] is zero and the last offset is the take's
        // whole span, which gap_after averages.
        take.offsets_[k] = std::chrono::duration_cast<Duration>(
            std::chrono::duration<double>(arrival - first));
    }
    return take;
}

ReplayTake::Duration ReplayTake::gap_after(std::uint64_t k, Duration fallback) const noexcept {
    // With offsets of 0, 10 and 30 ms, k = 4 gives i = 1 and a gap of 20 ms; k = 5 gives i = 2,
    // the last frame, and the mean 30 / 2 = 15 ms.
    const std::uint64_t i = k % offsets_.size();
    if (i + 1 < offsets_.size()) return offsets_[i + 1] - offsets_[i];
    const auto count = static_cast<Duration::rep>(offsets_.size());
    const Duration mean = count > 1 ? offsets_.back() / (count - 1) : Duration::zero();
    return mean > Duration::zero() ? mean : fallback;
}

}  // namespace takes
