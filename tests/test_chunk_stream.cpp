// Chunk streams and the range coder: the entry layout and the stream readers.
#include <gtest/gtest.h>

#include "engine/chunk_stream.h"
#include "engine/entry_codec.h"
#include "engine/entry_state.h"
#include "engine/range_coder.h"
#include "tests/test_support.h"

using namespace test_support;

using Bytes = std::vector<uint8_t>;

TEST(ChunkStream, ValueStraddlingRawChunksAcrossCodedChunks)
{
    // Layout: raw full, coded full, coded last, raw last; the first u32 is
    // split between the two raw chunks, with the coded chunks between them.
    TempDir dir;
    const std::string path = dir.file("straddle");
    begin_bare_entry(path.c_str());
    for (int i = 0; i < 65534; ++i) put_raw_byte(1);
    put_raw_u32(0x11223344);
    for (int i = 0; i < 70000 * 8; ++i) range_encode_direct_bit((i * 2654435761u) >> 31);
    put_raw_u32(0xA1B2C3D4);
    finish_entry("test");
    const Bytes c = read_file_bytes(path);
    EXPECT_EQ(c[8], CHUNK_RAW_FULL);
    EXPECT_EQ(c[8 + 1 + 65536], CHUNK_CODED_FULL);
    EXPECT_EQ(c[8 + 2 * (1 + 65536)], CHUNK_CODED_LAST);

    begin_reading_bare_entry(path.c_str());
    for (int i = 0; i < 65534; ++i) ASSERT_EQ(get_raw_byte(), 1);
    EXPECT_EQ(get_raw_u32(), 0x11223344u);
    for (int i = 0; i < 70000 * 8; ++i)
        ASSERT_EQ(range_decode_direct_bit(), static_cast<int>((i * 2654435761u) >> 31)) << i;
    EXPECT_EQ(get_raw_u32(), 0xA1B2C3D4u);
    close_file(read_handle);
}

TEST(ChunkStream, ProgressLineShowsTheLast32Characters)
{
    testing::internal::CaptureStdout();
    print_progress("0123456789abcdefghijklmnopqrstuvwxyzABCD", 5, 6, true);
    print_progress("short/name", 7000000000LL, 1, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "compress.. 89abcdefghijklmnopqrstuvwxyzABCD 5 to 6  \n"
              "compress.. short/name 7000000000 to 1  \r");
}

TEST(ChunkStream, DamagedEntriesAreReported)
{
    // Ten raw bytes and 64 direct bits: the coded last chunk, then the raw
    // last chunk (13 bytes) ends the entry.
    TempDir dir;
    const std::string path = dir.file("damaged");
    begin_bare_entry(path.c_str());
    for (int i = 0; i < 10; ++i) put_raw_byte(static_cast<uint8_t>(i));
    for (int i = 0; i < 64; ++i) range_encode_direct_bit(i & 1);
    finish_entry("test");
    const Bytes whole = read_file_bytes(path);
    EXPECT_DAMAGED_BECAUSE(
        {
            begin_reading_bare_entry(path.c_str());
            for (int i = 0; i < 11; ++i) get_raw_byte();
        },
        "a stream ends before its data");
    EXPECT_DAMAGED_BECAUSE(
        {
            begin_reading_bare_entry(path.c_str());
            entry_data_end -= 1;
            get_raw_byte();
        },
        "a chunk runs past its entry");
    // The archive cut short while the entry's header promises more: in the
    // payload, in the chunk header, and before it; then an unknown tag.
    const std::pair<size_t, const char*> cuts[] = {
        {4, "a chunk is cut short"}, {12, "a chunk header is cut short"}, {13, "a chunk lies past the archive"}};
    for (const auto& [cut, reason] : cuts) {
        write_file_bytes(path, Bytes(whole.begin(), whole.end() - cut));
        EXPECT_DAMAGED_BECAUSE(
            {
                begin_reading_bare_entry(path.c_str());
                entry_data_end = INT64_MAX;
                get_raw_byte();
            },
            reason);
    }
    Bytes bad_tag = whole;
    bad_tag[8] = 7;
    write_file_bytes(path, bad_tag);
    EXPECT_DAMAGED_BECAUSE(begin_reading_bare_entry(path.c_str()), "unknown chunk tag");
}

TEST(ChunkStream, SpareChunkAfterTheLastOneReadIsDamage)
{
    // 65536 raw bytes end in a full chunk, and no raw last chunk follows the
    // coded one. A further raw chunk, full before the coded stream's last
    // chunk or last behind it, is never read.
    TempDir dir;
    const std::string path = dir.file("spare");
    begin_bare_entry(path.c_str());
    for (uint32_t i = 0; i < 65536; ++i) put_raw_byte(static_cast<uint8_t>(i));
    finish_entry("test");
    const Bytes whole = read_file_bytes(path);
    const size_t coded_last = 8 + 1 + 65536;
    ASSERT_EQ(whole.at(coded_last), CHUNK_CODED_LAST);
    ASSERT_EQ(whole.size(), coded_last + 3 + 5);
    Bytes full(1 + 65536, 7), before = whole, after = whole;
    full[0] = CHUNK_RAW_FULL;
    before.insert(before.begin() + coded_last, full.begin(), full.end());
    after.insert(after.end(), {CHUNK_RAW_LAST, 0, 0, 9});
    auto read_all = [&](const Bytes& bytes) {
        write_file_bytes(path, bytes);
        begin_reading_bare_entry(path.c_str());
        for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(get_raw_byte(), static_cast<uint8_t>(i));
        end_decoding();
        close_file(read_handle);
    };
    EXPECT_NO_THROW(read_all(whole));
    EXPECT_DAMAGED_BECAUSE(read_all(before), "an entry holds data that its pieces never use");
    EXPECT_DAMAGED_BECAUSE(read_all(after), "an entry holds data that its pieces never use");
}
