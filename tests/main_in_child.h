// Main's own steps (zeq_main) run in a child of the test, for the tests that
// make one call of the run fail or watch it through a wrapped system call.
#pragma once

#include "test_files.h"

#include <functional>
#include <string>
#include <vector>

/// Runs zeq_main in a child, in dir, with args after the command name and
/// standard output into a file, once arm has run there; the run must end
/// with status. Returns what the run printed.
std::string main_in_child(const scratch_dir& dir, const std::vector<std::string>& args, int status,
                          const std::function<void()>& arm = {});
