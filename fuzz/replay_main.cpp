// Runs a fuzz target once on each file named on the command line, for the
// builds without libFuzzer: the corpus becomes a set of ordinary tests there.
// A finding aborts, throws out of main or trips the build's sanitizer, so the
// test fails the way the fuzzer would.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "Usage: " << (argc > 0 ? argv[0] : "replay") << " FILE...\n";
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::cerr << "cannot read " << argv[i] << '\n';
            return 2;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // Copied into a buffer of exactly the input's size, as libFuzzer does,
        // so that a read past the end shows under AddressSanitizer.
        std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
        std::cout << argv[i] << ": " << input.size() << " bytes" << std::endl;
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::cout << "all inputs passed\n";
    return 0;
}
