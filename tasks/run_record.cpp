#include "tasks/run_record.h"

#include <cstring>

#include "archive/entry_reader.h"
#include "archive/path_utils.h"
#include "engine/error.h"
#include "platform/file_ops.h"
#include "platform/shared_file.h"

namespace {

constexpr uint8_t RECORD_TAG[8] = {'Z', 'd', 'l', 'R', 'u', 'n', '1', 0};
constexpr int32_t RECORD_FLAGS = 24;  // the created flags of tasks 1..99
constexpr int32_t RECORD_HEAD = 128;  // where the body starts
// The longest body: the command, the count and 100 paths with their sizes.
constexpr uint32_t RECORD_BODY_LIMIT = 2 + (MAX_TASKS + 1) * (2 + PLATFORM_PATH_LIMIT + 1);

uint64_t body_hash(const uint8_t* body, size_t n)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ body[i]) * 0x100000001b3ull;
    return h;
}

void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t get_le(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void put_path(std::vector<uint8_t>& out, const char* path)
{
    const size_t n = std::strlen(path) + 1;
    put_le(out, n, 2);
    out.insert(out.end(), path, path + n);
}

// The record of a dead run, as read back.
struct DeadRecord {
    std::string archive;
    std::vector<std::string> parts;  // task i's at parts[i - 1]
    uint8_t created[MAX_TASKS] = {};
};

// Takes the path at *p (a u16 size, then the path with its zero byte) and
// moves past it; false when it runs past end or is no path.
bool take_path(const uint8_t*& p, const uint8_t* end, std::string& path)
{
    if (end - p < 2) return false;
    const size_t n = static_cast<size_t>(get_le(p, 2));
    p += 2;
    if (n < 1 || n > PLATFORM_PATH_LIMIT + 1 || static_cast<size_t>(end - p) < n || p[n - 1] != 0 ||
        std::memchr(p, 0, n - 1) != nullptr)
        return false;
    path.assign(reinterpret_cast<const char*>(p), n - 1);
    p += n;
    return true;
}

// Reads the control file h as a dead run left it: byte 0 never written,
// every status byte a status, the bytes up to the job slots zero, and a
// sound record that ends the file. False for anything else (an empty file,
// a run killed before it wrote its record, a file of the user's).
bool read_dead_record(FileHandle h, DeadRecord& record)
{
    const int64_t size = file_length(h);
    const int64_t body_size = size - RUN_RECORD_OFFSET - RECORD_HEAD;
    if (body_size < 4 || body_size > RECORD_BODY_LIMIT) return false;
    uint8_t status[JOB_AREA_OFFSET];
    if (read_file_at(h, status, sizeof status, 0) != JOB_AREA_OFFSET || status[0] != 0) return false;
    for (int i = 1; i < JOB_AREA_OFFSET; ++i)
        if (status[i] > TASK_STOP || (i > MAX_TASKS && status[i] != 0)) return false;

    std::vector<uint8_t> bytes(static_cast<size_t>(RECORD_HEAD + body_size));
    if (read_file_at(h, bytes.data(), static_cast<uint32_t>(bytes.size()), RUN_RECORD_OFFSET) !=
        static_cast<int64_t>(bytes.size()))
        return false;
    const uint8_t* head = bytes.data();
    const uint8_t* body = head + RECORD_HEAD;
    const uint8_t* end = body + body_size;
    if (std::memcmp(head, RECORD_TAG, sizeof RECORD_TAG) != 0 ||
        get_le(head + 8, 4) != static_cast<uint64_t>(body_size) || get_le(head + 12, 4) != 0 ||
        get_le(head + 16, 8) != body_hash(body, static_cast<size_t>(body_size)))
        return false;
    const char command = static_cast<char>(body[0]);
    const int count = body[1];
    if ((command != 'a' && command != 'x') || count > MAX_TASKS || (command == 'x' && count != 0)) return false;
    for (int i = RECORD_FLAGS; i < RECORD_HEAD; ++i) {
        const int task = i - RECORD_FLAGS + 1;
        if (head[i] > 1 || (head[i] != 0 && task > count)) return false;
        if (task <= MAX_TASKS) record.created[task - 1] = head[i];
    }
    const uint8_t* p = body + 2;
    if (!take_path(p, end, record.archive)) return false;
    record.parts.resize(static_cast<size_t>(count));
    for (std::string& part : record.parts)
        if (!take_path(p, end, part)) return false;
    return p == end;
}

// True when the part file of the task is where and as that run names its
// part files: in this directory, the archive's name and the task number.
bool is_part_file_name(const DeadRecord& record, int task, const char* work_dir)
{
    const char* part = record.parts[static_cast<size_t>(task - 1)].c_str();
    // The path helpers leave their results in shared buffers: each is copied.
    const std::string name = last_component(part);
    const std::string archive_name = last_component(record.archive.c_str());
    const std::string dir = directory_prefix(part);
    return !record.archive.empty() && name == archive_name + std::to_string(task) && !dir.empty() &&
           same_file((dir + ".").c_str(), work_dir);
}

// True when the file holds nothing but entries, the last of which may have
// been cut off in its writing (its length still 0, its header perhaps cut
// short too): what a worker leaves in its part file.
bool holds_only_entries(const char* path)
{
    FileHandle part = open_file(path, FILE_READ, OPEN_EXISTING_FILE);
    if (part == NO_FILE) return false;
    const int64_t size = file_length(part);
    bool only_entries = size >= 0;
    EntryHeader header;
    for (int64_t offset = 0; only_entries && offset < size; offset += static_cast<int64_t>(header.length)) {
        uint8_t length[8] = {};
        const int64_t got = read_file_at(part, length, sizeof length, static_cast<uint64_t>(offset));
        if (got > 0 && get_le(length, 8) == 0) break;
        only_entries = got > 0 && read_entry_header(part, offset, &header) == nullptr &&
                       check_entry_length(header, offset, size) == nullptr;
    }
    close_file(part);
    return only_entries;
}

// A dead run's control file, closed on every way out.
struct DeadControl {
    FileHandle h = NO_FILE;
    ~DeadControl() { close_file(h); }
};

}  // namespace

void write_run_record(ControlFile& control, char command, const char* archive,
                      const std::vector<std::string>& parts)
{
    std::vector<uint8_t> body;
    body.push_back(static_cast<uint8_t>(command));
    body.push_back(static_cast<uint8_t>(parts.size()));
    put_path(body, archive);
    for (const std::string& part : parts) put_path(body, part.c_str());
    std::vector<uint8_t> record(RECORD_TAG, RECORD_TAG + sizeof RECORD_TAG);
    put_le(record, body.size(), 4);
    put_le(record, 0, 4);
    put_le(record, body_hash(body.data(), body.size()), 8);
    record.resize(RECORD_HEAD, 0);
    record.insert(record.end(), body.begin(), body.end());
    // One write, and the file ends with it.
    write_control_bytes(control, record.data(), RUN_RECORD_OFFSET, static_cast<int32_t>(record.size()));
    if (!truncate_file(control.handle, static_cast<uint64_t>(RUN_RECORD_OFFSET) + record.size()))
        fail_with_line(std::string("Error: cannot write the control file ") + control.path + "\n");
}

void record_part_created(ControlFile& control, int task)
{
    const uint8_t created = 1;
    write_control_byte(control, &created, RUN_RECORD_OFFSET + RECORD_FLAGS + task - 1);
}

void record_part_removed(ControlFile& control, int task)
{
    const uint8_t removed = 0;
    write_file_at(control.handle, &removed, 1, static_cast<uint64_t>(RUN_RECORD_OFFSET + RECORD_FLAGS + task - 1));
}

bool remove_dead_run(const char* path, const char* work_dir, std::vector<std::string>& removed)
{
    DeadControl control;
    control.h = open_file(path, FILE_READ_WRITE, OPEN_EXISTING_FILE);
    DeadRecord record;
    // The lock stays with this process until the file is removed: a master
    // starting at the same moment finds it in use.
    if (control.h == NO_FILE || !try_lock_file_range(control.h, 0, 1) || !path_names_open_file(path, control.h) ||
        !read_dead_record(control.h, record))
        return false;
    std::vector<std::string> made;
    for (int task = 1; task <= static_cast<int>(record.parts.size()); ++task) {
        if (!record.created[task - 1]) continue;
        if (!is_part_file_name(record, task, work_dir)) return false;
        const std::string& part = record.parts[static_cast<size_t>(task - 1)];
        const FoundFile found = find_file(part.c_str());
        if (!found.exists) continue;
        if (found.is_directory || !holds_only_entries(part.c_str()))
            fail_with_line(std::string("problems with task (") + path +
                           " was left behind by an interrupted run with tasks, but its part file " + part +
                           " holds something else now: both were left as they are)\n");
        made.push_back(part);
    }
    for (const std::string& part : made)
        if (!delete_file_retry(part.c_str()))
            fail_with_line(std::string("problems with task (cannot remove ") + part +
                           ", left behind by an interrupted run with tasks)\n");
    if (delete_file(path) != DELETE_DONE) return false;
    removed.push_back(path);
    removed.insert(removed.end(), made.begin(), made.end());
    return true;
}
