// Counts every call of the global operator new in this process. The
// replacement is defined in the benchmark program and, being exported from
// the executable, also serves the service client library's allocations.
#pragma once

#include <cstdint>

namespace bench {

std::uint64_t allocation_count() noexcept;

}  // namespace bench
