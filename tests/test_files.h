// Files around a run: a scratch folder per test, and whole files read and
// written in one call.
#pragma once

#include "mz_builder.h"

#include <string>

/// A fresh directory under the system's temporary directory, removed afterwards.
struct scratch_dir {
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string path;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

/// Writes content to path; a failure fails the test.
void write_file(const std::string& path, const bytes& content);
/// The whole file, or nothing when it cannot be read.
bytes read_file(const std::string& path);
bool file_exists(const std::string& path);
/// The whole file as text; "" when it cannot be read.
std::string text_of_file(const std::string& path);

/// True in the project's own CI (ZEQ_CI set, as .ci/run does), where a test
/// whose setup this machine cannot make fails instead of being skipped.
/// Other services' CI variables change nothing.
bool project_ci();

/// Skips the test with why, a setup this machine cannot make; in the
/// project's own CI fails it instead.
#define SKIP_UNLESS_PROJECT_CI(why)                                                                \
    do {                                                                                           \
        if (project_ci()) {                                                                        \
            FAIL() << "the project's CI must be able to run this test, but " << (why);             \
        }                                                                                          \
        GTEST_SKIP() << (why);                                                                     \
    } while (false)
