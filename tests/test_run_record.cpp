// The record of what a run with tasks creates, as a later run reads it from
// a dead run's control file: only a sound record, naming part files of this
// directory that the run marked as made, lets anything be removed.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_ops.h"
#include "tasks/run_record.h"
#include "tests/test_support.h"

namespace {

class RunRecordTest : public testing::Test {
protected:
    // A control file at dir/master.tmp holding a record of `a` with the
    // given part files, of which those in `made` exist and are marked as
    // the run's. The file is closed, as a dead run leaves it.
    void leave_dead_run(const std::vector<std::string>& parts, const std::vector<int>& made)
    {
        ControlFile control;
        ASSERT_TRUE(form_task_file_path(control.path, sizeof control.path, dir().c_str(), CONTROL_FILE_NAME, 0));
        control.handle = open_file(control.path, FILE_READ_WRITE, CREATE_NEW_FILE);
        ASSERT_NE(control.handle, NO_FILE);
        write_task_status(control, 1, TASK_BUSY);
        write_run_record(control, 'a', temp_.file("arc.zdl").c_str(), parts);
        for (int task : made) {
            test_support::write_file_bytes(parts[static_cast<size_t>(task - 1)], {});
            record_part_created(control, task);
        }
    }

    bool remove(std::vector<std::string>& removed) const
    {
        return remove_dead_run(control().c_str(), dir().c_str(), removed);
    }

    std::string dir() const { return temp_.path(); }
    std::string control() const { return temp_.file(CONTROL_FILE_NAME); }
    std::string part(int task) const { return temp_.file("arc.zdl" + std::to_string(task)); }
    static bool exists(const std::string& path) { return find_file(path.c_str()).exists; }

    test_support::TempDir temp_;
};

TEST_F(RunRecordTest, ADeadRunsMarkedPartFilesGoWithItsControlFile)
{
    leave_dead_run({part(1), part(2), part(3)}, {1, 3});
    // Named like task 2's part file, but never made by the run.
    test_support::write_file_bytes(part(2), {});
    std::vector<std::string> removed;
    ASSERT_TRUE(remove(removed));
    EXPECT_EQ(removed, (std::vector<std::string>{control(), part(1), part(3)}));
    EXPECT_FALSE(exists(control()) || exists(part(1)) || exists(part(3)));
    EXPECT_TRUE(exists(part(2)));

    // A marked part file that is gone already is passed over.
    leave_dead_run({part(1)}, {1});
    std::remove(part(1).c_str());
    removed.clear();
    ASSERT_TRUE(remove(removed));
    EXPECT_EQ(removed, std::vector<std::string>{control()});
}

TEST_F(RunRecordTest, WhatIsNotProvablyADeadRunsIsLeftAlone)
{
    std::vector<std::string> removed;
    // Nothing there, an empty file, a file of the user's.
    EXPECT_FALSE(remove(removed));
    test_support::write_file_bytes(control(), {});
    EXPECT_FALSE(remove(removed));
    test_support::write_file_bytes(control(), std::vector<uint8_t>(30000, 1));
    EXPECT_FALSE(remove(removed));
    std::remove(control().c_str());

    // A part file recorded elsewhere, or under another name than the
    // archive's and its task number: the record is no proof.
    test_support::TempDir other;
    leave_dead_run({other.file("arc.zdl1")}, {1});
    EXPECT_FALSE(remove(removed));
    EXPECT_TRUE(exists(control()) && exists(other.file("arc.zdl1")));
    std::remove(control().c_str());
    leave_dead_run({part(2)}, {1});
    EXPECT_FALSE(remove(removed));
    EXPECT_TRUE(exists(control()) && exists(part(2)));
    std::remove(control().c_str());
    std::remove(part(2).c_str());

    // Any byte of the record changed, or a status byte out of range.
    leave_dead_run({part(1)}, {1});
    std::vector<uint8_t> sound = test_support::read_file_bytes(control());
    for (size_t at : {size_t(2), sound.size() - 1, sound.size() - 9, size_t(RUN_RECORD_OFFSET + 9)}) {
        std::vector<uint8_t> damaged = sound;
        damaged[at] ^= 0x10;
        test_support::write_file_bytes(control(), damaged);
        EXPECT_FALSE(remove(removed)) << at;
    }
    sound.push_back(0);
    test_support::write_file_bytes(control(), sound);
    EXPECT_FALSE(remove(removed));
    EXPECT_TRUE(exists(part(1)));
    EXPECT_TRUE(removed.empty());
}

TEST_F(RunRecordTest, APartFileThatHoldsSomethingElseKeepsEverything)
{
    leave_dead_run({part(1), part(2)}, {1, 2});
    test_support::write_file_bytes(part(2), {'t', 'e', 'x', 't', 0, 0, 0, 0, 0, 0, 0, 0});
    std::vector<std::string> removed;
    try {
        remove(removed);
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_NE(failure.line.find(part(2)), std::string::npos) << failure.line;
    }
    EXPECT_TRUE(exists(control()) && exists(part(1)) && exists(part(2)));
    // A part file cut off in its first entry (its length still 0) is the run's.
    test_support::write_file_bytes(part(2), {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2});
    ASSERT_TRUE(remove(removed));
    EXPECT_EQ(removed.size(), 3u);
}

}  // namespace
