// zeq's own steps, or main's whole run (zeq_main), in a child of the test:
// the one way the tests run them, for the tests that make one call of the run
// fail or watch it through a wrapped call (wrapped_calls.h).
#pragma once

#include "test_files.h"

#include <functional>
#include <string>
#include <vector>

/// Runs steps in a child of the test, in dir, with standard output into a
/// file and standard input from the null device; the child must end with
/// status, within its limit (steps that return end it with 0). Returns what
/// it printed.
std::string steps_in_child(const scratch_dir& dir, int status, const std::function<void()>& steps);

/// zeq_main with args after the command name, through steps_in_child, once
/// arm has run there.
std::string main_in_child(const scratch_dir& dir, const std::vector<std::string>& args, int status,
                          const std::function<void()>& arm = {});

/// How a run in a child ended: its status (the signal's number, negated,
/// when one ended it; 124 when it did not end within its limit) and what it
/// printed.
struct child_ending {
    int status = -1;
    std::string report;
};
/// main_in_child for a run whose status the test judges afterwards.
child_ending main_in_child_ending(const scratch_dir& dir, const std::vector<std::string>& args,
                                  const std::function<void()>& arm);
