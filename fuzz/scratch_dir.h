// The scratch directory of a harness: made under $TMPDIR (or /tmp) once at
// start-up and removed with everything in it when the process ends.
#pragma once
#include <string>

// Makes the directory and returns its path; ends the process with a line
// naming the harness when it cannot be made.
std::string make_scratch_dir(const char* harness);
