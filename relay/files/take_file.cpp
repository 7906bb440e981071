/*
 * Writes a file under a temporary name and renames it over the destination once it is complete.
 * open() creates the temporary file and calls the format's begin(), whose bytes come back through
 * write(); close() reports the first error or makes the move. Until that move succeeds, the
 * destructor deletes the temporary file.
 */
#include "files/take_file.hpp"

#include "files/replace_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace relay {
namespace {

std::string reason(int error) { return std::strerror(error); }

}  // namespace

TakeFile::TakeFile(std::string destination)
    : destination_(std::move(destination)), assembled_path_(destination_ + ".partial") {
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::path(destination_), ec)) {
        throw std::runtime_error("cannot write " + destination_ + ": it is a directory");
    }
    // Made once now, so that a folder that cannot be written is refused
    // before the recording starts rather than at its end.
    std::FILE* probe = std::fopen(assembled_path_.c_str(), "wb");
    if (probe == nullptr) {
        throw std::runtime_error("cannot write " + destination_ + ": cannot create " + assembled_path_ + ": " +
                                 reason(errno));
    }
    std::fclose(probe);
    std::remove(assembled_path_.c_str());
}

TakeFile::~TakeFile() {
    // Still open when close() was not reached; closed before the removal because Windows does not
    // delete an open file.
    if (out_ != nullptr) std::fclose(out_);
    if (!moved_) std::remove(assembled_path_.c_str());
}

void TakeFile::open(std::uint64_t slots, double step_s) {
    out_ = std::fopen(assembled_path_.c_str(), "wb");
    if (out_ == nullptr) throw std::runtime_error("cannot create " + assembled_path_ + ": " + reason(errno));
    ok_ = true;
    begin(slots, step_s);
}

// After a failure later bytes are dropped, so error_ keeps the first reason until close() throws
// it.
void TakeFile::write(std::string_view bytes) noexcept {
    if (ok_ && std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) {
        ok_ = false;
        error_ = errno;
    }
}

void TakeFile::close() {
    const bool closed = std::fclose(out_) == 0;
    out_ = nullptr;
    // Buffered bytes may reach the disk only in fclose, so its failure counts as a failed write.
    if (!closed && ok_) {
        ok_ = false;
        error_ = errno;
    }
    if (!ok_) throw std::runtime_error("cannot write " + assembled_path_ + ": " + reason(error_));
    if (!replace_file(assembled_path_, destination_)) {
        throw std::runtime_error("cannot move " + assembled_path_ + " to " + destination_);
    }
    moved_ = true;
}

}  // namespace relay
