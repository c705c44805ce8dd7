// libFuzzer harness: arbitrary bytes packed and unpacked through the engine.
//
// The first input byte chooses the block length, 1 MiB shifted right by 0 to
// 7 bits, so that short inputs cross block boundaries too; the other bytes
// are a piece that is packed as one bare entry with encode_bare_entry from a
// fresh engine, then decoded with decode_bare_entry from a fresh engine
// again. The piece must come back byte for byte; a difference, or a failure
// on either side (the decoder finding the encoder's own entry damaged), aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/entry_codec.h"
#include "engine/error.h"
#include "fuzz/scratch_dir.h"

namespace {

constexpr uint32_t WORK_BLOCK = 1u << 20;

std::string entry_path;  // the file the entry is written to and read from

[[noreturn]] void fault(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "round_trip: %s%s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    start_engine();
    entry_path = make_scratch_dir("round_trip") + "/entry";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 > WORK_BLOCK * 4) return -1;
    const uint32_t block = WORK_BLOCK >> (data[0] % 8);
    const uint8_t* piece = data + 1;
    const size_t length = size - 1;

    reset_engine(WORK_BLOCK);
    try {
        encode_bare_entry(entry_path.c_str(), piece, length, block);
    } catch (const Failure& f) {
        fault("packing failed: ", f.line);
    }
    std::vector<uint8_t> back(length);
    reset_engine(WORK_BLOCK);
    try {
        decode_bare_entry(entry_path.c_str(), back.data(), length, block);
    } catch (const Failure& f) {
        fault("unpacking its own entry failed: ", f.line);
    }
    if (length != 0 && std::memcmp(back.data(), piece, length) != 0) {
        size_t at = 0;
        while (back[at] == piece[at]) ++at;
        fault("the piece came back changed at byte ", std::to_string(at) + " of " + std::to_string(length));
    }
    return 0;
}
