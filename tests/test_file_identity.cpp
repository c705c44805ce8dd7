// A file's identity, by which a run with tasks tells a file renamed over
// another from one written in place; both systems (Windows: volume serial
// number and file index).
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/file_ops.h"
#include "tests/test_support.h"

using test_support::TempDir;
using test_support::write_file_bytes;

TEST(FileIdentity, StaysThroughWritesAndChangesWithARename)
{
    TempDir dir;
    const std::string path = dir.file("f");
    write_file_bytes(path, {1, 2, 3});
    const FileIdentity first = file_identity(path.c_str());
    EXPECT_TRUE(first.known);
    EXPECT_EQ(file_identity((dir.path() + "\\f").c_str()), first);
    EXPECT_TRUE(same_file(path.c_str(), (dir.path() + "/./f").c_str()));

    // Written in place and grown: the same file.
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f << "xy";
        f.seekp(0, std::ios::end);
        f << "more bytes";
    }
    EXPECT_EQ(file_identity(path.c_str()), first);

    // Another file renamed over it: another file, though of the same bytes.
    write_file_bytes(dir.file("g"), test_support::read_file_bytes(path));
    const FileIdentity other = file_identity(dir.file("g").c_str());
    EXPECT_NE(other, first);
    EXPECT_FALSE(same_file(path.c_str(), dir.file("g").c_str()));
    std::filesystem::rename(dir.file("g"), path);
    EXPECT_NE(file_identity(path.c_str()), first);
    EXPECT_EQ(file_identity(path.c_str()), other);

    // Nothing there: not known, and the same as nothing else.
    std::filesystem::remove(path);
    EXPECT_FALSE(file_identity(path.c_str()).known);
    EXPECT_NE(file_identity(path.c_str()), first);
    EXPECT_FALSE(same_file(path.c_str(), path.c_str()));
}
