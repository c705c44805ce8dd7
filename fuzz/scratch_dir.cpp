/*
 * Creates a unique directory from a mkdtemp pattern under TMPDIR, or /tmp when unset or empty, and
 * removes it recursively at normal exit.
 */
#include "fuzz/scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

std::string scratch_dir;

void remove_scratch_dir()
{
    std::error_code ec;
    // The error_code overload reports failure instead of throwing while the process exits.
    std::filesystem::remove_all(scratch_dir, ec);
}

}  // namespace

std::string make_scratch_dir(const char* harness)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/zendal-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "%s: ", harness);
        std::perror("mkdtemp");
        std::exit(1);
    }
    scratch_dir = pattern;
    std::atexit(remove_scratch_dir);
    return scratch_dir;
}
