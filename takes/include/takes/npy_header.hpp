// The header of a NumPy .npy file (format versions 1 to 3): the element
// type's description, the memory order and the shape, as written by numpy.save.
// Hand-written: no Debian package reads .npy files with structured element types.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace takes {

struct NpyHeader {
    // The 'descr' value with whitespace outside quotes removed and every
    // quote written as ', e.g. "[('a','<f4',(3,)),('b','<u8')]" or "'<f8'".
    std::string descr;
    bool fortran_order = false;
    std::vector<std::uint64_t> shape;
    std::uint64_t data_offset = 0;  // where the elements start in the file
};

// Reads the header from the start of the stream; throws std::runtime_error
// with a message saying what is wrong.
NpyHeader read_npy_header(std::istream& in);

}  // namespace takes
