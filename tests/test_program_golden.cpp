// Golden archives: tests/golden/ holds the archives that the program wrote
// for inputs that the tests make here, one input for every record type and
// filter. Packing the inputs again must give the same bytes, and extracting
// the archives must give the inputs, so that a change that moves the encoder
// and the decoder together, or a filter that is no longer chosen, fails.
//
// When the encoder changes on purpose, scripts/remake-golden writes the
// archives anew (this file's tests with ZENDAL_REMAKE_GOLDEN set), in the
// commit that changes it.
#include <cstdlib>
#include <random>

#include "tests/test_program_support.h"

using namespace program_test;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

Bytes text_header(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Interleaved channels of one byte each, every one a ramp that climbs 0 to 3
// per sample within 0x90..0xDF, where no byte counts as text or as the
// opcodes of machine code: the samples of a channel lie `channels` bytes apart.
Bytes ramps(size_t n, int channels, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> level(channels);
    for (int c = 0; c < channels; ++c) level[c] = 41u * c;
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t& v = level[i % channels];
        v += rng() % 4;
        out[i] = static_cast<uint8_t>(0x90 + v % 0x50);
    }
    return out;
}

// Little-endian samples of `bytes` bytes, `channels` of them per frame, each
// channel a random walk: the sound of a RIFF WAVE file.
Bytes wave(uint32_t channels, uint32_t bits, uint32_t frames, uint32_t seed)
{
    const uint32_t bytes = bits / 8;
    Bytes out = test_support::wave_header(channels, bits, frames * channels * bytes);
    std::mt19937 rng(seed);
    std::vector<int64_t> v(channels);
    for (uint32_t i = 0; i < frames * channels; ++i) {
        int64_t& s = v[i % channels];
        s += static_cast<int64_t>(rng() % 41) - 20 - s / 64;
        for (uint32_t k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>((static_cast<uint64_t>(s) << (8 * (bytes - 1))) >> (8 * k)));
    }
    return out;
}

// How the pixels of a picture look: SMOOTH gradients, which favour the
// sample delta; GREY noise whose colour channels follow one another, where
// the colour transform can win; TWO_LEVEL noise of two values, which a delta
// only makes worse (no filter).
enum Look { SMOOTH, GREY, TWO_LEVEL };

// Pixels of comps bytes after a header; rows padded to a multiple of four
// bytes when pad is set.
Bytes picture(Bytes out, uint32_t width, uint32_t height, uint32_t comps, bool pad, Look look, uint32_t seed)
{
    std::mt19937 rng(seed);
    const uint32_t row = width * comps, padding = pad ? (4 - row % 4) % 4 : 0;
    uint32_t grey = 0;
    for (uint32_t y = 0; y < height; ++y, out.insert(out.end(), padding, 0))
        for (uint32_t x = 0; x < row; ++x) {
            const uint32_t c = x % comps;
            if (c == 0) grey = rng() >> 25;
            const uint32_t v = look == SMOOTH ? (x / comps) * 2 + y * 3 + c * 5 + rng() % 3
                               : look == GREY ? grey + c * 40
                                              : (rng() & 1 ? 0xF0 : 0x10);
            out.push_back(static_cast<uint8_t>(v));
        }
    return out;
}

Bytes bmp(uint32_t bits, uint32_t width, uint32_t height, uint32_t seed)
{
    const uint32_t comps = bits / 8, row = (width * comps + 3) & ~3u, start = bits == 8 ? 1078 : 54;
    Bytes out = test_support::bmp_header(bits, width, height, start + row * height);
    if (bits == 8)
        for (uint32_t i = 0; i < 256; ++i) out.insert(out.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    return picture(out, width, height, comps, true, SMOOTH, seed);
}

Bytes tga(uint32_t width, uint32_t height, uint32_t seed)
{
    // True colour, not run-length coded, 24 bits a pixel.
    const Bytes out = test_support::put_le(Bytes(18), {{2, 2, 1}, {12, width, 2}, {14, height, 2}, {16, 24, 1}});
    return picture(out, width, height, 3, false, GREY, seed);
}

// Instruction-like bytes: moves (0x8B), calls (0xE8 rel32), jumps, returns.
Bytes machine_code(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out;
    auto rel32 = [&](int32_t range) {
        const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(rng() % (2 * range)) - range);
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    while (out.size() < n) {
        switch (rng() % 6) {
        case 0: out.insert(out.end(), {0x48, 0x8B, 0x45, static_cast<uint8_t>(rng() & 0xF8)}); break;
        case 1: out.push_back(0xE8), rel32(4096); break;
        case 2: out.insert(out.end(), {0x89, 0xC7, 0x8B, 0x4D, 0x10}); break;
        case 3: out.push_back(0xE9), rel32(512); break;
        case 4: out.insert(out.end(), {0x55, 0x48, 0x89, 0xE5, 0x8B, 0x07}); break;
        default: out.insert(out.end(), {0x5D, 0xC3, 0x90, 0x90}); break;
        }
    }
    out.resize(n);
    return out;
}

// The inputs, each with the record and filter that the encoder takes for it
// today (seen in a debug read of the records when they were chosen).
std::vector<std::pair<std::string, Bytes>> golden_inputs()
{
    Bytes pnm = text_header("P6\n120 90\n255\n"), pgm = text_header("P5\n# grey\n160 100\n255\n");
    std::vector<std::pair<std::string, Bytes>> inputs = {
        {"text.txt", test_support::text_bytes(30000, 1)},         // generic
        {"code.exe", machine_code(24000, 2)},                     // generic, x86 filter
        {"stride1.raw", ramps(20000, 1, 4)},                      // stride 1
        {"stride2.raw", ramps(20000, 2, 5)},                      // stride 2
        {"stride3.raw", ramps(21000, 3, 6)},                      // stride 3
        {"stride4.raw", ramps(20000, 4, 7)},                      // stride 4
        {"stride8.raw", ramps(24000, 8, 8)},                      // stride 8
        {"genome.fa", test_support::dna_bytes(30000, 9)},        // DNA, packed
        {"mono8.wav", wave(1, 8, 20000, 10)},                     // audio, 8 bits
        {"stereo16.wav", wave(2, 16, 8000, 11)},                  // audio, 16 bits
        {"stereo24.wav", wave(2, 24, 5000, 12)},                  // audio, 24 bits
        {"colour.bmp", bmp(24, 100, 80, 13)},                     // picture, 24-bit BMP, sample delta
        {"grey.bmp", bmp(8, 150, 120, 14)},                       // picture, 8-bit BMP, sample delta
        {"photo.ppm", picture(pnm, 120, 90, 3, false, GREY, 15)}, // picture, PNM, sample delta
        {"noise.pgm", picture(pgm, 160, 100, 1, false, TWO_LEVEL, 16)}, // picture, PNM, no filter
        {"shot.tga", tga(100, 70, 17)},                           // picture, TGA, colour transform
    };
    // Generic, and raw sub-blocks once the entropy level that these entries
    // measure one after the other has climbed past its limit.
    for (int i = 1; i <= 8; ++i)
        inputs.push_back({"noise.r" + std::to_string(i), test_support::random_bytes(5000, 20 + i)});
    inputs.push_back({"empty", {}});  // no record at all
    return inputs;
}

// A file of two pieces when packed with two tasks (8 MiB each at least):
// numbered lines of text, highly repetitive, so that its archive stays small.
Bytes big_input()
{
    const Bytes text = test_support::text_bytes(20000, 20);
    Bytes out;
    for (int part = 0; out.size() < (8u << 20) + 300000; ++part) {
        const std::string head = "part " + std::to_string(part) + "\n";
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), text.begin(), text.end());
    }
    return out;
}

// The archives: one per set of switches, packed in one process, and the one
// packed with tasks, which is only extracted: the order of its entries
// varies from run to run.
const std::pair<const char*, Lines> PACKED[] = {{"m0.zdl", {"-m0"}}, {"solid.zdl", {"-s"}}};
const char* const TASKS_ARCHIVE = "tasks.zdl";

std::string golden_path(const std::string& name) { return std::string(ZENDAL_SOURCE_DIR) + "/tests/golden/" + name; }

bool remaking() { return std::getenv("ZENDAL_REMAKE_GOLDEN") != nullptr; }

class GoldenArchives : public ProgramTest {
protected:
    void SetUp() override
    {
        fs::create_directories(at("in"));
        for (const auto& [name, bytes] : golden_inputs()) {
            test_support::write_file_bytes(at("in/" + name), bytes);
            names_.push_back(name);
        }
    }
    // Packs the inputs with the switches into the archive `name` in the test directory.
    void pack(const std::string& name, const Lines& switches) const
    {
        Lines args = {"a"};
        args.insert(args.end(), switches.begin(), switches.end());
        args.push_back("../" + name);
        args.insert(args.end(), names_.begin(), names_.end());
        ASSERT_EQ(run(args, "in").code, 0);
    }
    Lines names_;
};

// Where two archives first differ, and in which entry of the golden one.
std::string first_difference(const Bytes& golden, const Bytes& made, const std::vector<StoredEntry>& entries)
{
    size_t at = 0;
    while (at < golden.size() && at < made.size() && golden[at] == made[at]) ++at;
    std::string where = "end";
    for (const StoredEntry& e : entries)
        if (e.offset <= at) where = e.name;
    return "sizes " + std::to_string(golden.size()) + " and " + std::to_string(made.size()) +
           ", first difference at byte " + std::to_string(at) + ", in the entry of " + where;
}

}  // namespace

TEST_F(GoldenArchives, PackingWritesTheSameBytes)
{
    for (const auto& [name, switches] : PACKED) {
        pack(name, switches);
        const Bytes made = test_support::read_file_bytes(at(name));
        if (remaking()) {
            test_support::write_file_bytes(golden_path(name), made);
            continue;
        }
        fs::copy_file(golden_path(name), at("golden-" + std::string(name)));
        const Bytes golden = test_support::read_file_bytes(golden_path(name));
        EXPECT_TRUE(made == golden) << name << ": " << first_difference(golden, made, entries("golden-" + std::string(name)));
    }
}

TEST_F(GoldenArchives, ExtractingGivesTheInputs)
{
    if (remaking()) {
        // With tasks in the 64-bit build: two workers, the file in two pieces.
        fs::create_directories(at("big"));
        test_support::write_file_bytes(at("big/big.txt"), big_input());
        ASSERT_EQ(run({"a", "-m0", "-t2", std::string("../") + TASKS_ARCHIVE, "big.txt"}, "big").code, 0);
        fs::copy_file(at(TASKS_ARCHIVE), golden_path(TASKS_ARCHIVE), fs::copy_options::overwrite_existing);
        return;
    }
    for (const auto& packed : PACKED) {
        const std::string out = "out-" + std::string(packed.first) + "/";
        ASSERT_EQ(run({"x", golden_path(packed.first), out}).code, 1);
        EXPECT_EQ(tree_of(at(out)).size(), names_.size()) << packed.first;
        for (const std::string& name : names_)
            EXPECT_TRUE(read(out + name) == read("in/" + name)) << packed.first << ": " << name;
    }
    fs::copy_file(golden_path(TASKS_ARCHIVE), at(TASKS_ARCHIVE));
    EXPECT_GE(entries(TASKS_ARCHIVE).size(), 2u);  // the file in pieces
    ASSERT_EQ(run({"x", TASKS_ARCHIVE, "big/"}).code, 1);
    const Bytes big = big_input();
    EXPECT_TRUE(read("big/big.txt") == std::string(big.begin(), big.end()));
}

// An entry whose stream holds a whole chunk after the last one that its
// decoder reads is damaged: here the empty file's entry, whose decoder reads
// no raw chunk, with a raw chunk before or after its coded stream's last.
TEST_F(GoldenArchives, SpareChunkAfterTheDecodedOnesIsDamage)
{
    if (remaking()) GTEST_SKIP() << "remaking the golden archives";
    fs::copy_file(golden_path("m0.zdl"), at("m0.zdl"));
    const std::vector<StoredEntry> sound = entries("m0.zdl");
    ASSERT_EQ(sound.size(), names_.size());
    size_t empty = 0;
    while (empty < sound.size() && sound[empty].name != "empty") ++empty;
    ASSERT_LT(empty, sound.size());
    ASSERT_EQ(sound[empty].chunks, Bytes({3, 4, 0, 0, 0, 0, 0, 0}));  // five coded bytes, no raw stream
    Bytes full(1 + 65536, 0x5A), last = {1, 9, 0};
    full[0] = 0;
    last.resize(3 + 10, 0x33);
    for (bool before : {true, false}) {
        std::vector<StoredEntry> e = sound;
        Bytes& chunks = e[empty].chunks;
        if (before)
            chunks.insert(chunks.begin(), full.begin(), full.end());
        else
            chunks.insert(chunks.end(), last.begin(), last.end());
        test_support::write_file_bytes(at("bad"), build_archive(e));
        fs::remove_all(at("out"));
        const Outcome r = run({"x", "bad", "out/"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(lines_of(r.out).back(),
                  "Error: archive " + shown("bad") + " is damaged: an entry holds data that its pieces never use")
            << (before ? "a full raw chunk first" : "a last raw chunk at the end") << "\n" << r.out;
    }
}
