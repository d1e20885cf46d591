// Main's own steps (zeq_main) run in a child of the test, for the tests that
// make one call of the run fail or watch it through a wrapped system call.
#pragma once

#include "test_files.h"

#include <functional>
#include <string>
#include <vector>

/// In a child of the test: ends it with status 124 and "what did not end
/// within 10 s" on standard error, should the steps it runs hang.
void limit_the_child(const char* what);

/// Runs zeq_main in a child, in dir, with args after the command name and
/// standard output into a file and standard input from the null device,
/// once arm has run there; the run must end with status, within its limit.
/// Returns what the run printed.
std::string main_in_child(const scratch_dir& dir, const std::vector<std::string>& args, int status,
                          const std::function<void()>& arm = {});
