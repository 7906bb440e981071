/*
 * Converts file names between narrow strings and platform paths. On Windows both directions use
 * the code page that the file functions currently use, and they measure the result with a first
 * call before filling a buffer with a second. Elsewhere the bytes pass through unchanged.
 */
#include "narrow_path.hpp"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace avatar {

#ifdef _WIN32

namespace {

UINT file_name_code_page() { return ::AreFileApisANSI() ? ::GetACP() : ::GetOEMCP(); }

[[noreturn]] void throw_conversion_error(const char* what) {
    throw std::system_error(static_cast<int>(ERROR_NO_UNICODE_TRANSLATION), std::system_category(), what);
}

}  // namespace

std::filesystem::path path_from_narrow(const std::string& narrow) {
    // The Windows conversion treats a length of 0 as an error, so an empty name is answered here.
    if (narrow.empty()) return {};
    const UINT code_page = file_name_code_page();
    const int length = static_cast<int>(narrow.size());
    // With no output buffer the call returns the number of wide characters needed. The length is
    // passed explicitly, so no terminating null is counted.
    const int wide_length =
        ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, narrow.data(), length, nullptr, 0);
    if (wide_length <= 0) throw_conversion_error("path_from_narrow");
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, narrow.data(), length, wide.data(), wide_length);
    return std::filesystem::path(std::move(wide));
}

std::string narrow_from_path(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    const UINT code_page = file_name_code_page();
    const int length = static_cast<int>(wide.size());
    BOOL substituted = FALSE;
    // UTF-8 has an equivalent for every character but unpaired surrogates, and
    // takes no substitution flag.
    const bool utf = code_page == CP_UTF7 || code_page == CP_UTF8;
    // For UTF-8 the flag makes the call itself fail on an unpaired surrogate. For other code
    // pages, best-fit look-alikes are turned off, so an unmatched character sets the substitution
    // flag instead.
    const DWORD flags = utf ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL* substituted_out = utf ? nullptr : &substituted;
    const int narrow_length =
        ::WideCharToMultiByte(code_page, flags, wide.data(), length, nullptr, 0, nullptr, substituted_out);
    // The measuring call already reports a substitution, so a lossy name is refused before any
    // text is produced.
    if (narrow_length <= 0 || substituted) throw_conversion_error("narrow_from_path");
    std::string narrow(static_cast<std::size_t>(narrow_length), '\0');
    ::WideCharToMultiByte(code_page, flags, wide.data(), length, narrow.data(), narrow_length, nullptr,
                          substituted_out);
    return narrow;
}

#else

std::filesystem::path path_from_narrow(const std::string& narrow) { return std::filesystem::path(narrow); }

std::string narrow_from_path(const std::filesystem::path& path) { return path.native(); }

#endif

}  // namespace avatar
