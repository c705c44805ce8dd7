// The record in a control file of what its run creates, so that the files a
// run leaves behind when it is killed outright can be told, by a later run,
// from every other file of the same names.
//
// The record lies at RUN_RECORD_OFFSET, past the status bytes and the job
// slots of the largest run (99 tasks of `a`), so that a later run finds it
// whatever the dead run's command was. Little-endian, no gaps:
//   0   8 bytes  tag "ZdlRun1\0"
//   8   u32      body size
//   12  u32      0
//   16  u64      FNV-1a hash of the body
//   24  99 bytes one per task 1..99: 1 once the run has created that task's
//                part file, else 0
//   123 5 bytes  0
//   128 body     u8 command ('a' or 'x'), u8 part count n (0 for `x`),
//                then the archive's full path and the n part-file paths of
//                tasks 1..n, each a u16 size (zero byte included) and the
//                path with its zero byte. The file ends with the body.
//
// A run writes the record before it creates any part file, marks each part
// file as created only once it has created it with create-new, and takes the
// mark back before it removes the file; so the record never names as the
// run's a file that was there before or came after.
#pragma once
#include <string>
#include <vector>

#include "tasks/control_file.h"

constexpr int32_t RUN_RECORD_OFFSET = JOB_AREA_OFFSET + MAX_TASKS * COMPRESS_JOB_STRIDE;

// Writes the record of a run whose part files (task i's at parts[i - 1])
// are not created yet; archive may be "" while the run does not know it.
void write_run_record(ControlFile& control, char command, const char* archive,
                      const std::vector<std::string>& parts);

// Marks the part file of the task as created by this run.
void record_part_created(ControlFile& control, int task);

// Takes the mark back just before the run removes the part file itself, so
// that a record left behind never claims a file of that name made later.
// Raises nothing (it runs in the clean-up after a failure or a signal).
void record_part_removed(ControlFile& control, int task);

// A control file found at path, in the way of a new run in work_dir, is
// looked at. When it is provably a dead run's (no process holds its lock,
// its status bytes and its record are sound, and every part file that the
// record marks as created is named after the recorded archive and the task
// number in this directory), those part files are removed if each holds
// nothing but this program's entries (the last one possibly cut off), and
// then the control file; the paths removed, the control file's first, are
// added to `removed` and the result is true. When it is not provably a
// dead run's, nothing is touched and the result is false. A dead run's
// whose part file holds anything else now, or that cannot be removed,
// raises a Failure, and all of them stay.
bool remove_dead_run(const char* path, const char* work_dir, std::vector<std::string>& removed);
