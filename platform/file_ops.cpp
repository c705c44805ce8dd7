/*
 * POSIX side of the named-file operations: each call turns the path into a native one in a stack
 * buffer, failing as if missing when that cannot be done, then makes one stat, faccessat, mkdir,
 * unlink or lstat call.
 */
#include "platform/file_ops.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"

namespace {

// What the path names, links followed; false when it names nothing.
bool stat_path(const char* path, struct stat& st)
{
    char native[PLATFORM_PATH_LIMIT + 1];
    return to_native_path(path, native, sizeof native) && ::stat(native, &st) == 0;
}

}  // namespace

FoundFile find_file(const char* path)
{
    FoundFile found;
    struct stat st;
    if (!stat_path(path, st)) return found;
    found.exists = true;
    found.is_directory = S_ISDIR(st.st_mode);
    if (!found.is_directory) found.size = static_cast<uint64_t>(st.st_size);
    return found;
}

FileIdentity file_identity(const char* path)
{
    FileIdentity id;
    struct stat st;
    if (!stat_path(path, st)) return id;
    id.known = true;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    return id;
}

bool file_can_be_created(const char* path)
{
    char native[PLATFORM_PATH_LIMIT + 1];
    if (!to_native_path(path, native, sizeof native)) return false;
    // Splits at the last '/': a trailing '/' names no file, "/name" checks the root, a bare name
    // the current directory, and "a/b/c" checks "a/b".
    char* name = std::strrchr(native, '/');
    if (name != nullptr && name[1] == 0) return false;
    const char* dir = ".";
    if (name == native) {
        dir = "/";
    } else if (name != nullptr) {
        *name = 0;
        dir = native;
    }
    struct stat st;
    // AT_EACCESS checks with the effective ids; adding an entry needs write and search on the
    // directory.
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && ::faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) == 0;
}

bool create_directory(const char* path)
{
    char native[PLATFORM_PATH_LIMIT + 1];
    return to_native_path(path, native, sizeof native) && ::mkdir(native, 0777) == 0;
}

DeleteResult delete_file(const char* path)
{
    char native[PLATFORM_PATH_LIMIT + 1];
    if (!to_native_path(path, native, sizeof native)) return DELETE_REFUSED;
    if (::unlink(native) == 0) return DELETE_DONE;
    // Transient errors map to busy; any other errno, such as a directory's, is final.
    switch (errno) {
    case ENOENT: return DELETE_MISSING;
    case EBUSY:
    case EINTR:
    case ETXTBSY:
    case EAGAIN: return DELETE_BUSY;
    default: return DELETE_REFUSED;
    }
}

bool set_file_attributes(const char* path, FileAttributes attributes)
{
    (void)attributes;
    char native[PLATFORM_PATH_LIMIT + 1];
    struct stat st;
    // lstat checks only that the path names something, a link itself not followed.
    return to_native_path(path, native, sizeof native) && ::lstat(native, &st) == 0;
}
