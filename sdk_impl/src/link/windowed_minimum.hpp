// The smallest value seen over a sliding window, kept as one minimum per
// bucket of time (a second for the library's window): adding a value is a
// compare and a store, and nothing allocates. The owner moves the window on
// with advance(), at its own pace; the window then spans the last Buckets
// buckets, the current one included.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace zumavo_sdk {

template <std::size_t Buckets>
class WindowedMinimum {
public:
    static_assert(Buckets > 0);

    void add(std::int64_t value) noexcept {
        if (value < buckets_[current_]) buckets_[current_] = value;
    }

    // The oldest bucket leaves the window; a new, empty one is the current.
    void advance() noexcept {
        current_ = (current_ + 1) % Buckets;
        buckets_[current_] = empty;
    }

    // The smallest value in the window; nullopt when none was added in it.
    std::optional<std::int64_t> minimum() const noexcept {
        const std::int64_t smallest = *std::min_element(buckets_.begin(), buckets_.end());
        if (smallest == empty) return std::nullopt;
        return smallest;
    }

    void clear() noexcept { buckets_.fill(empty); }

private:
    static constexpr std::int64_t empty = std::numeric_limits<std::int64_t>::max();
    std::array<std::int64_t, Buckets> buckets_ = filled();
    std::size_t current_ = 0;

    static constexpr std::array<std::int64_t, Buckets> filled() noexcept {
        std::array<std::int64_t, Buckets> all{};
        all.fill(empty);
        return all;
    }
};

}  // namespace zumavo_sdk
