// Runs the fuzz target once on each file named on the command line, or on
// each file of a named directory, without libFuzzer: the seeds and any
// input a fuzzing run kept are checked by the ordinary build and its tests.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(f), {}};
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg = argv[i];
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                run_file(entry.path());
                ++runs;
            }
        } else {
            run_file(arg);
            ++runs;
        }
    }
    std::printf("%zu inputs hold every property\n", runs);
    return runs > 0 ? 0 : 1;
}
