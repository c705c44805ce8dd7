/*
 * Builds the tests' shared fixtures: uniquely named temporary directories that are removed with
 * their contents, whole-file reads and writes, seeded sample data that repeats for a given seed,
 * and BMP and WAVE headers filled in through put_le. A global gtest environment calls start_engine
 * once before any test runs, so every test finds the engine started.
 */
#include "tests/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "engine/entry_codec.h"
#include "platform/native_paths.h"
#include "platform/system_info.h"

namespace test_support {

// Tries up to 100 random names under the system temp directory, or under /tmp when that cannot be
// found. create_directory returns false when the name already exists, so a clash just draws
// another name. After 100 misses the constructor throws.
TempDir::TempDir()
{
    // Under /tmp on Linux, and on every system a name nobody else has.
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "zendal-test-%08x", static_cast<unsigned>(pick()));
        const std::filesystem::path dir = (error ? std::filesystem::path("/tmp") : base) / name;
        if (std::filesystem::create_directory(dir, error)) {
            path_ = dir.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

// Removal errors are only printed to stderr, so a leftover directory never fails a test.
TempDir::~TempDir()
{
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::vector<uint8_t> own_program_bytes()
{
    char path[PLATFORM_PATH_LIMIT + 1];
    if (!get_program_path(path, sizeof path)) throw std::runtime_error("cannot find the running program");
    return read_file_bytes(path);
}

// A missing or unreadable file gives an empty vector, the same as an empty file does. The file is
// read in 64 KiB pieces.
std::vector<uint8_t> read_file_bytes(const std::string& path)
{
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

// Creates or truncates the file, so an empty vector leaves an empty file, as the run-record tests
// use for part files.
void write_file_bytes(const std::string& path, const std::vector<uint8_t>& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// Each byte is the top 8 bits of a 32-bit mt19937 draw, and that engine's sequence is fixed by the
// standard, so a seed gives the same bytes everywhere.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng() >> 24);
    return out;
}

// Words are separated by a space, or by a newline on about one draw in 13. The last word is cut so
// exactly n bytes come back.
std::vector<uint8_t> text_bytes(size_t n, uint32_t seed)
{
    static const char* words[] = {"the", "archive", "of", "a", "block", "is", "coded", "and",
                                  "restored", "byte", "for", "every", "file", "in", "order",
                                  "with", "its", "model", "stream", "chunk", "record", "to"};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    out.reserve(n + 16);
    while (out.size() < n) {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        while (*w) out.push_back(static_cast<uint8_t>(*w++));
        out.push_back(rng() % 13 == 0 ? '\n' : ' ');
    }
    out.resize(n);
    return out;
}

// Indexes 60, 121, 182 and so on hold newlines, leaving 60 letters between them.
std::vector<uint8_t> dna_bytes(size_t n, uint32_t seed, const char* letters)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = i % 61 == 60 ? '\n' : letters[rng() % 4];
    return out;
}

// at() throws std::out_of_range for a field that runs past the end. For example, {2, 0x1234, 2}
// writes 0x34 at offset 2 and 0x12 at offset 3.
std::vector<uint8_t> put_le(std::vector<uint8_t> b, std::initializer_list<std::tuple<size_t, uint32_t, int>> fields)
{
    for (auto [at, v, n] : fields)
        for (int k = 0; k < n; ++k) b.at(at + k) = static_cast<uint8_t>(v >> (8 * k));
    return b;
}

// Only the listed fields are set and the rest stay zero. Offset 14 holds 40, the size of the info
// header that follows the 14-byte file header.
std::vector<uint8_t> bmp_header(uint32_t bits, uint32_t width, uint32_t height, uint32_t file_size)
{
    const std::string head = "BM" + std::string(52, '\0');
    return put_le(std::vector<uint8_t>(head.begin(), head.end()),
                  {{2, file_size, 4}, {10, bits == 8 ? 1078 : 54, 4}, {14, 40, 4}, {18, width, 4}, {22, height, 4},
                   {26, 1, 2}, {28, bits, 2}});
}

// Every dot marks a field that put_le overwrites. Byte rate and block align follow channels * bits
// / 8, so 2 channels of 16 bits give 4-byte frames and 176400 bytes a second.
std::vector<uint8_t> wave_header(uint32_t channels, uint32_t bits, uint32_t data_bytes)
{
    const std::string head = "RIFF....WAVEfmt " + std::string(20, '.') + "data....";
    return put_le(std::vector<uint8_t>(head.begin(), head.end()),
                  {{4, 36 + data_bytes, 4}, {16, 16, 4}, {20, 1, 2}, {22, channels, 2}, {24, 44100, 4},
                   {28, 44100 * channels * bits / 8, 4}, {32, channels * bits / 8, 2}, {34, bits, 2},
                   {40, data_bytes, 4}});
}

}  // namespace test_support

namespace {

// What the program's start-up sets up once.
class StartUp : public testing::Environment {
public:
    void SetUp() override { start_engine(); }
};

// Registered during static initialisation, and gtest owns the environment from then on.
const testing::Environment* const start_up = testing::AddGlobalTestEnvironment(new StartUp);

}  // namespace
