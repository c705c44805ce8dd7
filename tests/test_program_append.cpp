// Appending where other writers and interrupted runs have been: `a`, in one
// process and with tasks, appends only behind whole entries. An entry whose
// writing was cut off is cut away wherever it lies, also as the archive's
// first entry and also when it appeared while the run was packing; and a
// file replaced while its pieces are packed is left out whole.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

#include "tests/test_program_support.h"

using namespace program_test;
using Lines = std::vector<std::string>;

namespace {

// True when the process waits for a whole-file lock (flock) that another
// process holds.
bool waits_for_lock(int pid)
{
    std::istringstream locks(read_text("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
        // "<n>: -> FLOCK  ADVISORY  WRITE <pid> <device>:<inode> 0 EOF"
        std::istringstream fields(line);
        std::string number, arrow, kind, mode, access;
        int holder = 0;
        if (fields >> number >> arrow >> kind >> mode >> access >> holder && arrow == "->" && kind == "FLOCK" &&
            holder == pid)
            return true;
    }
    return false;
}

class Appending : public ProgramTest {
protected:
    std::string cut_line(const std::string& archive, int64_t size) const
    {
        return "Archive " + at(archive) + " ends in an entry whose writing was cut off: cut back to " +
               std::to_string(size) + " bytes\n";
    }

    // Runs the program on `args` and kills it with SIGKILL in the middle of
    // the entry it writes at `offset` of the archive: once it holds the
    // archive open for writing and the entry's header is there, it is held
    // with SIGSTOP, the entry's length is seen still 0, and it is killed.
    void kill_in_entry(const Lines& args, const std::string& archive, int64_t offset)
    {
        BackgroundRun writer = start_program(home_, args);
        const bool writing = wait_until([&] {
            return holds_open(writer.pid, at(archive), true) && exists(archive) && size_of(archive) > offset + 64;
        });
        kill(writer.pid, SIGSTOP);
        const std::string length = read(archive).substr(static_cast<size_t>(offset), 8);
        kill(writer.pid, SIGKILL);
        kill(writer.pid, SIGCONT);
        EXPECT_EQ(finish_program(writer).code, 128 + SIGKILL);
        ASSERT_TRUE(writing);
        ASSERT_EQ(length, std::string(8, '\0')) << "the entry was whole before the kill";
    }

    // Extracts the archive with and without tasks and compares every file.
    void expect_extracts(const std::string& archive, const Lines& files)
    {
        for (const Lines& switches : {Lines{}, Lines{"-t3"}}) {
            if (!switches.empty() && program_is_emulated()) continue;
            const std::string out = "out" + std::to_string(++extractions_) + "/";
            Lines args = {"x"};
            args.insert(args.end(), switches.begin(), switches.end());
            args.insert(args.end(), {archive, out});
            const Outcome r = run(args);
            EXPECT_EQ(lines_of(r.out).back(), " OK! ") << r.out;
            for (const std::string& f : files) EXPECT_TRUE(exists(out + f) && read(out + f) == read(f)) << out << f;
        }
    }

    int extractions_ = 0;
};

// The bytes of the archive's first entry with its length still 0 and cut
// short after `keep` bytes: what a writer killed in that entry leaves.
std::string torn_entry(const std::string& archive_bytes, size_t keep)
{
    return std::string(8, '\0') + archive_bytes.substr(8, keep - 8);
}

}  // namespace

// A kill in the middle of an archive's first entry leaves an archive whose
// first entry says length 0; the next run cuts it back to nothing, with
// tasks or without, and a file that is not an archive stays refused.
TEST_F(Appending, AFirstEntryCutOffIsCutAway)
{
    write("big.rnd", random_of(24 * MiB, 1));
    write("small.txt", text_of(5000, 2));
    write("more.txt", text_of(7000, 3));
    ASSERT_NO_FATAL_FAILURE(kill_in_entry({"a", "-m1", "N.zdl", "big.rnd"}, "N.zdl", 0));
    Outcome r = run({"a", "-m1", "N.zdl", "small.txt"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(cut_line("N.zdl", 0)), std::string::npos) << r.out;
    EXPECT_EQ(listing("N.zdl"), Lines{"small.txt"});

    std::filesystem::remove(at("N.zdl"));
    ASSERT_NO_FATAL_FAILURE(kill_in_entry({"a", "-m1", "N.zdl", "big.rnd"}, "N.zdl", 0));
    if (!program_is_emulated()) {
        r = run({"a", "-m1", "-t3", "N.zdl", "small.txt", "more.txt"});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find(cut_line("N.zdl", 0)), std::string::npos) << r.out;
        EXPECT_EQ(listing("N.zdl"), (Lines{"more.txt", "small.txt"}));
        expect_extracts("N.zdl", {"more.txt", "small.txt"});

        // A join killed while it writes a new archive leaves its first
        // entry saying 0, the other entries whole behind it.
        std::string joined = read("N.zdl");
        joined.replace(0, 8, std::string(8, '\0'));
        write("J.zdl", joined);
        r = run({"a", "-m1", "-t2", "J.zdl", "small.txt"});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find(cut_line("J.zdl", 0)), std::string::npos) << r.out;
        EXPECT_EQ(listing("J.zdl"), Lines{"small.txt"});
    }

    // Files that begin with 8 zero bytes but hold no entry header are not
    // archives: refused, and left as they were.
    write("zeros", std::string(4096, '\0'));
    write("image", std::string(8, '\0') + text_of(3000, 4));
    for (const std::string target : {"zeros", "image"}) {
        const std::string before = read(target);
        r = run({"a", target, "small.txt"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(lines_of(r.out).back().rfind("Error: " + at(target) + " is not an archive (", 0), 0u) << r.out;
        EXPECT_EQ(read(target), before);
    }
}

// A one-process writer appends behind what other writers appended while it
// packed, and cuts away an entry one of them left unfinished: the archive
// it walked at its start is swapped, under the archive's lock, for one with
// such an entry at its end, longer or shorter than the archive it walked.
TEST_F(Appending, AOneProcessWriterChecksTheTailBeforeEachEntry)
{
    write("c.txt", text_of(3000, 1));
    write("d.txt", text_of(20000, 2));
    write("f.txt", text_of(9000, 3));
    ASSERT_EQ(run({"a", "-m1", "S.zdl", "c.txt", "d.txt"}).code, 0);
    const std::string sound = read("S.zdl");
    const std::vector<StoredEntry> stored = entries("S.zdl");
    ASSERT_EQ(stored.size(), 2u);
    const size_t first = stored[1].offset;  // c.txt's entry, then d.txt's
    // Behind the whole archive, and behind its first entry alone.
    const std::string longer = sound + torn_entry(sound, 300);
    const std::string shorter = sound.substr(0, first) + torn_entry(sound, 100);
    ASSERT_LT(shorter.size(), sound.size());
    for (const std::string* swapped : {&longer, &shorter}) {
        write("S.zdl", sound);
        // Not inherited by the program, which would hold the lock on.
        const int held = open(at("S.zdl").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        BackgroundRun writer = start_program(home_, {"a", "-m1", "S.zdl", "f.txt"});
        // It opens the archive for its first walk and waits for the lock.
        const bool walking = wait_until([&] { return waits_for_lock(writer.pid); });
        write("S.new", *swapped);
        const int swapped_held = open(at("S.new").c_str(), O_RDWR | O_CLOEXEC);
        flock(swapped_held, LOCK_EX);
        std::filesystem::rename(at("S.new"), at("S.zdl"));
        close(held);
        // Walked, and now at its entry: the input open, the swapped archive
        // open and its lock awaited.
        const bool appending = wait_until([&] {
            return holds_open(writer.pid, at("f.txt")) && holds_open(writer.pid, at("S.zdl"), true) &&
                   waits_for_lock(writer.pid);
        });
        close(swapped_held);
        const Outcome r = finish_program(writer);
        ASSERT_TRUE(walking && appending);
        EXPECT_EQ(r.code, 0) << r.out;
        const int64_t cut = swapped == &longer ? static_cast<int64_t>(sound.size()) : static_cast<int64_t>(first);
        EXPECT_NE(r.out.find(cut_line("S.zdl", cut)), std::string::npos) << r.out;
        EXPECT_EQ(listing("S.zdl"), swapped == &longer ? (Lines{"c.txt", "d.txt", "f.txt"}) : (Lines{"c.txt", "f.txt"}));
        expect_extracts("S.zdl", {"c.txt", "f.txt"});
    }
}

class AppendingWithTasks : public Appending {
protected:
    void SetUp() override
    {
        if (program_is_emulated())
            GTEST_SKIP() << "qemu-user cannot follow the copies of the program that a master starts";
    }
    // True when `count` of the master's workers hold the file open.
    bool workers_hold_open(const BackgroundRun& master, const std::string& rel, size_t count = 1) const
    {
        size_t holding = 0;
        for (const ChildProcess& c : children_of(master.pid)) holding += holds_open(c.pid, at(rel));
        return holding >= count;
    }
};

// The join appends behind an entry that a one-process writer, killed while
// the run packed, left unfinished: it cuts it away first, under the lock.
TEST_F(AppendingWithTasks, TheJoinCutsAwayAnEntryLeftUnfinishedWhileItPacked)
{
    write("c.txt", text_of(3000, 1));
    write("big.bin", random_of(40 * MiB, 2));
    write("other.bin", random_of(24 * MiB, 3));
    ASSERT_EQ(run({"a", "-m1", "S.zdl", "c.txt"}).code, 0);
    const int64_t before = size_of("S.zdl");
    BackgroundRun master = start_program(home_, {"a", "-m1", "-t3", "S.zdl", "big.bin"});
    // Packing: it has looked at the archive; it is held until the other
    // writer is dead.
    const bool packing = wait_until([&] { return workers_hold_open(master, "big.bin"); });
    kill(master.pid, SIGSTOP);
    kill_in_entry({"a", "-m1", "S.zdl", "other.bin"}, "S.zdl", before);
    kill(master.pid, SIGCONT);
    const Outcome r = finish_program(master);
    ASSERT_TRUE(packing && !HasFatalFailure());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(cut_line("S.zdl", before)), std::string::npos) << r.out;
    EXPECT_EQ(lines_of(r.out).back(), " Compressed " + std::to_string(40 * MiB) + " bytes to " +
                                          std::to_string(size_of("S.zdl") - before) + " bytes ");
    const Lines listed = listing("S.zdl");
    EXPECT_EQ(listed.front(), "c.txt");
    EXPECT_EQ(listed.size(), 5u) << "c.txt and the four pieces of big.bin";
    expect_extracts("S.zdl", {"c.txt", "big.bin"});
}

// A file renamed over while its pieces are packed would be stored as a mix
// of two files: it is left out whole. A file that grows or changes in place
// is read as one process reads it.
TEST_F(AppendingWithTasks, AFileReplacedWhileItsPiecesArePackedIsLeftOut)
{
    // Three pieces for two tasks: the last, of one byte, is posted only once
    // a task is free.
    const size_t size = 18853335;
    const std::string original = random_of(size, 1);
    write("small.txt", text_of(5000, 2));
    for (const std::string how : {"replaced", "grown", "changed"}) {
        const std::string archive = how + ".zdl";
        write("big.dat", original);
        BackgroundRun master = start_program(home_, {"a", "-m1", "-t2", archive, "big.dat", "small.txt"});
        // Both tasks read their pieces; the master, held, has not posted the last.
        const bool reading = wait_until([&] { return workers_hold_open(master, "big.dat", 2); });
        kill(master.pid, SIGSTOP);
        if (how == "replaced") {
            std::string other = random_of(size, 3);
            other.back() = static_cast<char>(original.back() ^ 1);
            write("big.new", other);
            std::filesystem::rename(at("big.new"), at("big.dat"));
        } else {
            std::fstream file(at("big.dat"), std::ios::in | std::ios::out | std::ios::binary);
            if (how == "grown") file.seekp(0, std::ios::end);
            file << text_of(4000, 4);
        }
        kill(master.pid, SIGCONT);
        const Outcome r = finish_program(master);
        ASSERT_TRUE(reading);
        EXPECT_EQ(r.code, 0) << r.out;
        const bool left_out =
            r.out.find("Error: Input file big.dat could not be read whole: none of its pieces were stored\n") !=
            std::string::npos;
        EXPECT_EQ(left_out, how == "replaced") << how << "\n" << r.out;
        const Lines listed = listing(archive);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "big.dat"), how == "replaced" ? 0 : 3) << how;
        // What was listed is what is stored of a file that grew.
        if (how == "grown") write("big.dat", original);
        expect_extracts(archive, how == "grown" ? Lines{"small.txt", "big.dat"} : Lines{"small.txt"});
    }
}
