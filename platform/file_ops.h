// Named-file operations: the find-first-file style query for existence, kind
// and size, directory creation, deletion and attributes. Paths may use '\\'
// or '/'; they are turned into '/' just before each system call, and a path
// longer than PLATFORM_PATH_LIMIT fails like a missing one.
#pragma once
#include <cstdint>

struct FoundFile {
    bool exists = false;        // the path names something
    bool is_directory = false;  // ... and that is a directory
    uint64_t size = 0;          // its size in bytes (0 for a directory)
};

// Looks the path up (following symbolic links).
FoundFile find_file(const char* path);

// True when a file could be created at path now: its directory exists and
// this process may add a file to it (Linux: write and search permission,
// a file system not mounted read-only; Windows: the right to add a file).
// Nothing is created.
bool file_can_be_created(const char* path);

// Creates one directory; false when it could not be created (it exists
// already, its parent is missing, no permission).
bool create_directory(const char* path);

// What tells a file apart from every other file there is at the same time:
// Linux: its device and inode; Windows: its volume serial number and file
// index. A file renamed over another is another file; one written in place
// or grown stays the same.
struct FileIdentity {
    bool known = false;   // the path named a file
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity& o) const { return known == o.known && volume == o.volume && index == o.index; }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// The identity of what the path names now (links followed); not known when
// it names nothing. Linux opens no file for it (a descriptor closed there
// would give up every lock this process holds on the file); Windows opens
// one without access to read it.
FileIdentity file_identity(const char* path);

// True when both paths name the same existing file (through links, other
// names or other separators).
inline bool same_file(const char* a, const char* b)
{
    const FileIdentity ia = file_identity(a);
    return ia.known && ia == file_identity(b);
}

enum DeleteResult {
    DELETE_DONE,     // the file was removed
    DELETE_MISSING,  // there was nothing to remove
    DELETE_BUSY,     // refused for now; a later attempt may succeed
    DELETE_REFUSED,  // can never succeed (a directory, no permission, too long)
};

DeleteResult delete_file(const char* path);

enum FileAttributes {
    ATTRIBUTES_NORMAL,
    ATTRIBUTES_HIDDEN,
};

// Sets the attributes of an existing file. Linux has no hidden attribute, so
// nothing changes either way; false when the path names nothing.
bool set_file_attributes(const char* path, FileAttributes attributes);
