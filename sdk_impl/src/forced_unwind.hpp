// The exception glibc unwinds a thread with when it ends by pthread_exit or
// pthread_cancel (a Python interpreter that finalises ends threads that way).
// A catch (...) that swallows it makes glibc abort the process ("FATAL:
// exception not rethrown"), so every catch-all the unwinding can pass through
// catches ForcedUnwind first and rethrows it:
//
//     try { ... } catch (const ForcedUnwind&) { throw; } catch (...) { ... }
//
// Elsewhere (Windows, other C libraries) threads do not end that way; the
// stand-in type is never thrown.
#pragma once

#include <version>  // says which C++ library this is

#if defined(__linux__) && defined(__GLIBCXX__)
#include <cxxabi.h>

namespace zumavo_sdk {
using ForcedUnwind = abi::__forced_unwind;
}  // namespace zumavo_sdk
#else
namespace zumavo_sdk {
struct ForcedUnwind {};
}  // namespace zumavo_sdk
#endif
