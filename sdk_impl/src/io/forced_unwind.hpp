// The exception glibc unwinds a thread with when it ends by pthread_exit or
// pthread_cancel (a Python interpreter that finalises ends threads that way).
// A catch (...) that swallows it makes glibc abort the process ("FATAL:
// exception not rethrown"), so every catch-all the unwinding can pass through
// goes through or_on_exception below, which lets it go on.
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

// Out of line, and without UBSan's null check where the compiler has one.
#if defined(__GNUC__) || defined(__clang__)
#define ZUMAVO_SDK_UNWIND_PASSAGE __attribute__((noinline, no_sanitize("null")))
#elif defined(_MSC_VER)
#define ZUMAVO_SDK_UNWIND_PASSAGE __declspec(noinline)
#else
#define ZUMAVO_SDK_UNWIND_PASSAGE
#endif

namespace zumavo_sdk {

// body(), or on_exception() when body throws, except a forced unwind, which
// goes on. A forced unwind has no exception object, so the catch clause glibc
// documents for it binds its reference to null: UBSan's null check is off
// here, and the function stays out of line so that its callers' checks do not apply.
template <typename Body, typename OnException>
ZUMAVO_SDK_UNWIND_PASSAGE auto or_on_exception(Body&& body, OnException&& on_exception)
    -> decltype(body()) {
    try {
        return body();
    } catch (const ForcedUnwind&) {
        throw;
    } catch (...) {
        return on_exception();
    }
}

}  // namespace zumavo_sdk
