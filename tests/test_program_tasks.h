// The fixture of the tests that run the program with tasks: a master and
// the workers it starts, watched through /proc while they run.
#pragma once
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/test_program_support.h"

namespace program_test {

using Lines = std::vector<std::string>;

class TaskRuns : public TaskProgramTest {
protected:
    // Every file below home_ that a run with tasks leaves behind: the
    // control file and part files (the archive's name and a number).
    Lines run_files(const std::string& archive) const
    {
        Lines found;
        for (const std::string& path : tree_of(home_)) {
            const std::string name = path.substr(path.find_last_of('/') + 1);
            const bool part = name.size() > archive.size() && name.compare(0, archive.size(), archive) == 0 &&
                              name.find_first_not_of("0123456789", archive.size()) == std::string::npos;
            if (name == "master.tmp" || part) found.push_back(path);
        }
        return found;
    }

    // Extracts the archive into a fresh directory and compares every file.
    void expect_extracts(const std::string& archive, const Lines& switches, const Lines& files,
                         const std::string& from = "")
    {
        const std::string out = "out" + std::to_string(++extractions_) + "/";
        Lines args = {"x"};
        args.insert(args.end(), switches.begin(), switches.end());
        args.insert(args.end(), {archive, out});
        const Outcome r = run(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(lines_of(r.out).back(), " OK! ") << r.out;
        for (const std::string& f : files)
            EXPECT_TRUE(read(out + f) == read(from + f) && exists(out + f)) << f << " " << testing::PrintToString(args);
        EXPECT_EQ(run_files(archive), Lines{});
    }

    // The control file's status bytes of tasks 1..n.
    std::string status_bytes(int n) const
    {
        std::string bytes = read("master.tmp");
        bytes.resize(std::max(bytes.size(), static_cast<size_t>(n) + 1), '\0');
        return bytes.substr(1, static_cast<size_t>(n));
    }

    static bool is_task(const ChildProcess& c, int task)
    {
        return std::find(c.args.begin(), c.args.end(), "-p" + std::to_string(task)) != c.args.end();
    }

    std::vector<ChildProcess> workers(const BackgroundRun& master) const { return children_of(master.pid); }

    bool all_workers_ended(const BackgroundRun& master) const
    {
        const std::vector<ChildProcess> c = workers(master);
        return std::all_of(c.begin(), c.end(), [](const ChildProcess& p) { return p.ended; });
    }

    // True when the process holds the file open.
    bool holds_open(int pid, const std::string& rel) const { return program_test::holds_open(pid, at(rel)); }

    // True when one of the master's workers holds the file open.
    bool a_worker_holds_open(const BackgroundRun& master, const std::string& rel) const
    {
        const std::vector<ChildProcess> c = workers(master);
        return std::any_of(c.begin(), c.end(), [&](const ChildProcess& p) { return holds_open(p.pid, rel); });
    }

    // Processor time (user and system) that a process has taken, in seconds.
    static double cpu_seconds(int pid)
    {
        const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        // Fields 14 and 15 of the line: utime and stime.
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stod(field);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    // The bytes of the archive's entries whose names are among `names`.
    int64_t bytes_of_entries(const std::string& archive, const std::set<std::string>& names) const
    {
        int64_t total = 0;
        for (const StoredEntry& e : entries(archive))
            if (names.count(e.name) != 0) total += static_cast<int64_t>(e.header_size() + e.chunks.size());
        return total;
    }

    int extractions_ = 0;
};

}  // namespace program_test
