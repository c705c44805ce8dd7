// What a run with tasks leaves behind when its master is killed outright,
// and what a later run with tasks in that directory removes of it: the dead
// run's control file together with the part files that it records as made
// by that run, all of them or none; never a file that no dead control file
// records, whatever its name, size or contents. And a new archive that
// cannot be created fails before any work is done.
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tasks/control_file.h"
#include "tests/test_program_tasks.h"

using namespace program_test;

namespace {

class Leftovers : public TaskRuns {
protected:
    // Starts a run with tasks and, once `ready` holds, kills its master while
    // it is stopped (so that it cannot move on between the two), then waits
    // until its workers have ended too. A worker that holds `hold` open is
    // stopped first, so that the run cannot finish in the meantime.
    void kill_master_when(const Lines& args, const std::function<bool(const BackgroundRun&)>& ready,
                          const std::string& hold = "")
    {
        BackgroundRun master = start_program(home_, args);
        std::vector<ChildProcess> held;
        const bool reached = wait_until([&] {
            if (!hold.empty())
                for (const ChildProcess& c : workers(master))
                    if (holds_open(c.pid, hold) && kill(c.pid, SIGSTOP) == 0) held.push_back(c);
            return (hold.empty() || !held.empty()) && ready(master);
        });
        kill(master.pid, SIGSTOP);
        const std::vector<ChildProcess> started = workers(master);
        kill(master.pid, SIGKILL);
        finish_program(master);
        for (const ChildProcess& c : held) kill(c.pid, SIGCONT);
        ASSERT_TRUE(reached) << testing::PrintToString(args);
        for (const ChildProcess& c : started)
            ASSERT_TRUE(wait_until([&] { return process_ended(c.pid); })) << "worker " << c.pid << " still runs";
        ASSERT_TRUE(exists("master.tmp"));
    }

    std::string removed(const Lines& rels) const
    {
        std::string line = "Removed what an interrupted run with tasks left behind:";
        for (const std::string& rel : rels) line += " " + at(rel);
        return line + "\n";
    }

    std::string refused_part(const std::string& rel) const
    {
        return "problems with " + at(rel) + " (the file exists already: remove it if no run with tasks uses it)\n";
    }

    std::string refused_control() const
    {
        return "problems with task (" + at("master.tmp") + " exists already: remove it if no run with tasks uses it)\n";
    }
};

bool has(const Outcome& r, const std::string& text) { return r.out.find(text) != std::string::npos; }

}  // namespace

// Archives of the user's whose names are those of another archive's part
// files (numbered archives, "backup1", "backup2") are never taken for a
// dead run's leftovers: a dead run's control file says which files it made.
TEST_F(Leftovers, ArchivesNamedLikePartFilesAreNeverTakenForLeftovers)
{
    write("f.txt", text_of(4000, 1));
    write("big.bin", random_of(9 * MiB, 2));
    ASSERT_EQ(run({"a", "-m1", "U.zdl", "f.txt"}).code, 0);
    ASSERT_EQ(run({"a", "-m1", "U.zdl2", "big.bin"}).code, 0);
    const std::string kept = read("U.zdl2");
    // A dead extraction of U.zdl2 made no file of its own but its control file.
    kill_master_when({"x", "-t3", "U.zdl2", "out/"}, [](const BackgroundRun&) { return true; }, "U.zdl2");
    Outcome r = run({"a", "-m1", "-t3", "U.zdl", "f.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r, removed({"master.tmp"}))) << r.out;
    EXPECT_TRUE(has(r, refused_part("U.zdl2"))) << r.out;
    EXPECT_TRUE(read("U.zdl2") == kept);
    EXPECT_EQ(listing("U.zdl"), Lines{"f.txt"});
    EXPECT_FALSE(exists("master.tmp"));

    // A dead run of another archive: its own part files go, the user's
    // numbered archives stay.
    ASSERT_EQ(run({"a", "-m1", "backup", "f.txt"}).code, 0);
    ASSERT_EQ(run({"a", "-m1", "backup1", "f.txt"}).code, 0);
    ASSERT_EQ(run({"a", "-m1", "backup2", "f.txt"}).code, 0);
    const std::string backup1 = read("backup1"), backup2 = read("backup2");
    kill_master_when({"a", "-m1", "-t2", "other", "big.bin"},
                     [&](const BackgroundRun&) { return exists("other1") && exists("other2"); }, "big.bin");
    r = run({"a", "-m1", "-t3", "backup", "f.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r, removed({"master.tmp", "other1", "other2"}))) << r.out;
    EXPECT_TRUE(has(r, refused_part("backup1"))) << r.out;
    EXPECT_TRUE(read("backup1") == backup1);
    EXPECT_TRUE(read("backup2") == backup2);
    EXPECT_EQ(run_files("other"), Lines{});
    EXPECT_FALSE(exists("other"));
}

// An empty file is no proof of anything: one named like a part file, or an
// empty master.tmp (a run killed before it recorded what it makes, or the
// user's), is refused and left as it is.
TEST_F(Leftovers, EmptyFilesInTheWayAreRefusedAndKept)
{
    write("f.txt", text_of(4000, 1));
    write("E.zdl2", "");
    Outcome r = run({"a", "-m1", "-t3", "E.zdl", "f.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(lines_of(r.out).back() + "\n", refused_part("E.zdl2")) << r.out;
    EXPECT_TRUE(exists("E.zdl2"));
    EXPECT_FALSE(exists("E.zdl") || exists("master.tmp") || exists("E.zdl1"));
    unlink(at("E.zdl2").c_str());

    ASSERT_EQ(run({"a", "one", "f.txt"}).code, 0);
    write("master.tmp", "");
    for (const Lines& args : {Lines{"a", "-t2", "E.zdl", "f.txt"}, Lines{"x", "-t2", "one", "out/"}}) {
        r = run(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(lines_of(r.out).back() + "\n", refused_control()) << r.out;
        EXPECT_TRUE(exists("master.tmp") && size_of("master.tmp") == 0) << args[0];
    }
    EXPECT_FALSE(exists("E.zdl") || exists("out"));
}

// A master killed as its join starts leaves its control file and all its
// part files. The next run with tasks in that directory, whatever it does,
// removes them together, and the archive takes the next run again; while a
// recorded part file holds anything but entries, or the record is damaged,
// all of them stay.
TEST_F(Leftovers, ADeadRunsPartFilesGoWithItsControlFileWhateverTheNextRunDoes)
{
    write("keep", text_of(5000, 1));
    write("big.bin", random_of(30 * MiB, 2));
    write("f.txt", text_of(3000, 3));
    ASSERT_EQ(run({"a", "-m1", "O.zdl", "keep"}).code, 0);
    const Lines parts = {"A.zdl1", "A.zdl2", "A.zdl3"};
    const Lines next_runs[] = {{"x", "-t3", "O.zdl", "out/"}, {"a", "-t2", "B.zdl", "f.txt"}};
    for (const Lines& next : next_runs) {
        std::filesystem::remove(at("A.zdl"));
        ASSERT_EQ(run({"a", "-m1", "A.zdl", "keep"}).code, 0);
        // Once the last task has started, the test holds the archive's lock,
        // as another writer would: the join waits for it with the archive open.
        int writer = -1;
        kill_master_when({"a", "-m1", "-t3", "A.zdl", "big.bin"}, [&](const BackgroundRun& master) {
            if (writer < 0 && exists("A.zdl3")) {
                writer = open(at("A.zdl").c_str(), O_RDONLY | O_CLOEXEC);
                flock(writer, LOCK_EX);
            }
            return writer >= 0 && holds_open(master.pid, "A.zdl");
        });
        close(writer);
        for (const std::string& p : parts) ASSERT_TRUE(exists(p)) << p;

        if (next[0] == "x") {
            // A part file that holds something else now: nothing is removed.
            const std::string part2 = read("A.zdl2");
            write("A.zdl2", "the user's own text\n");
            Outcome r = run(next);
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(lines_of(r.out).back().find(at("A.zdl2")), std::string::npos) << r.out;
            EXPECT_FALSE(has(r, "Removed")) << r.out;
            for (const std::string& p : parts) EXPECT_TRUE(exists(p)) << p;
            EXPECT_TRUE(exists("master.tmp"));
            write("A.zdl2", part2);
            // A damaged record proves nothing either.
            const std::string control = read("master.tmp");
            std::string damaged = control;
            damaged.back() ^= 1;
            write("master.tmp", damaged);
            r = run(next);
            EXPECT_EQ(lines_of(r.out).back() + "\n", refused_control()) << r.out;
            for (const std::string& p : parts) EXPECT_TRUE(exists(p)) << p;
            write("master.tmp", control);
        }

        const Outcome r = run(next);
        EXPECT_TRUE(has(r, removed({"master.tmp", "A.zdl1", "A.zdl2", "A.zdl3"}))) << r.out;
        EXPECT_EQ(run_files("A.zdl"), Lines{});
        if (next[0] == "x") {
            EXPECT_EQ(lines_of(r.out).back(), " OK! ") << r.out;
            EXPECT_EQ(read("out/keep"), read("keep"));
        } else {
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_EQ(listing("B.zdl"), Lines{"f.txt"});
        }
        const Outcome again = run({"a", "-m1", "-t3", "A.zdl", "f.txt"});
        EXPECT_EQ(again.code, 0) << again.out;
        EXPECT_EQ(listing("A.zdl"), (Lines{"keep", "f.txt"}));
        EXPECT_EQ(run_files("A.zdl"), Lines{});
    }
}

// A run with tasks writes the archive only in its join; a new archive that
// cannot be created there fails before the first job, with the line that
// one process prints.
TEST_F(Leftovers, ANewArchiveThatCannotBeCreatedFailsBeforeTheFirstJob)
{
    write("big.bin", random_of(20 * MiB, 1));
    write("file.txt", "a file, not a directory\n");
    Lines targets = {"nodir/NEW.zdl", "file.txt/NEW.zdl"};
    // Permissions stop every user but root.
    if (geteuid() != 0) {
        std::filesystem::create_directory(at("ro"));
        chmod(at("ro").c_str(), 0555);
        targets.push_back("ro/NEW.zdl");
    }
    for (const std::string& target : targets) {
        const Outcome one = run({"a", "-m1", target, "big.bin"});
        EXPECT_EQ(one.code, 1);
        EXPECT_EQ(lines_of(one.out).back(), "Error: cannot open Output file " + at(target)) << one.out;
        const Outcome tasks = run({"a", "-m1", "-t3", target, "big.bin"});
        EXPECT_EQ(tasks.code, 1);
        EXPECT_EQ(lines_of(tasks.out).back(), lines_of(one.out).back()) << tasks.out;
        EXPECT_FALSE(has(tasks, " close task's active ")) << tasks.out;
        EXPECT_EQ(run_files("NEW.zdl"), Lines{});
        EXPECT_FALSE(exists(target));
    }
    if (geteuid() != 0) chmod(at("ro").c_str(), 0755);
}

// A run stopped by a signal removes each part file as its worker ends. One
// killed outright while it still waits for a worker (here a stopped one) has
// removed some: its record no longer claims them, and a file that the user
// makes under such a name later stays when the next run removes the rest.
TEST_F(Leftovers, APartFileTheRunRemovedItselfIsNoLongerClaimed)
{
    write("one.bin", random_of(6 * MiB, 1));
    write("two.bin", random_of(6 * MiB, 2));
    write("f.txt", text_of(3000, 3));
    BackgroundRun master = start_program(home_, {"a", "-m1", "-t2", "A.zdl", "one.bin", "two.bin"});
    int stopped = -1;
    const bool working = wait_until([&] {
        for (const ChildProcess& c : workers(master))
            if (is_task(c, 2) && holds_open(c.pid, "A.zdl2") && kill(c.pid, SIGSTOP) == 0) stopped = c.pid;
        return stopped > 0;
    });
    kill(master.pid, SIGTERM);
    // Task 1's worker ends and its part file goes; task 2's never ends.
    const bool one_removed = wait_until([&] { return !exists("A.zdl1"); });
    kill(master.pid, SIGKILL);
    finish_program(master);
    if (stopped > 0) kill(stopped, SIGKILL);
    ASSERT_TRUE(working && one_removed);
    ASSERT_TRUE(wait_until([&] { return process_ended(stopped); }));
    ASSERT_TRUE(exists("master.tmp") && exists("A.zdl2"));

    ASSERT_EQ(run({"a", "-m1", "A.zdl1", "f.txt"}).code, 0);
    const std::string users = read("A.zdl1");
    const Outcome r = run({"a", "-m1", "-t2", "B.zdl", "f.txt"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r, removed({"master.tmp", "A.zdl2"}))) << r.out;
    EXPECT_TRUE(read("A.zdl1") == users);
    EXPECT_EQ(listing("A.zdl1"), Lines{"f.txt"});
}

// A worker only opens its part file, which its master made before it
// started it: a worker whose part file is gone fails its job and makes no
// file (one that outlived its master never brings back a part file that the
// next run removed).
TEST_F(Leftovers, AWorkerNeverMakesItsPartFileAgain)
{
    write("f.txt", text_of(3000, 1));
    // A master's control file with a job posted to task 1: all of f.txt.
    const std::string input = at("f.txt");
    std::string control(JOB_AREA_OFFSET, '\0');
    control[1] = static_cast<char>(TASK_BUSY);
    const uint32_t n = static_cast<uint32_t>(input.size() + 1);
    const uint64_t start = 0, end = 3000;
    control.append(reinterpret_cast<const char*>(&n), 4).append(input.c_str(), n);
    control.append(reinterpret_cast<const char*>(&start), 8).append(reinterpret_cast<const char*>(&end), 8);
    write("master.tmp", control);

    BackgroundRun worker = start_program(home_, {"a", "-m1", "-p1", at("A.zdl1"), "x"});
    // Done with the job, or ended.
    wait_until([&] { return status_bytes(1)[0] != static_cast<char>(TASK_BUSY) || process_ended(worker.pid); });
    control[1] = static_cast<char>(TASK_STOP);
    write("master.tmp", control);
    const Outcome r = finish_program(worker);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r, "Error: cannot open Output file " + at("A.zdl1") + "\n")) << r.out;
    EXPECT_FALSE(exists("A.zdl1"));
}
