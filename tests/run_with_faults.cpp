// zeq.exe with one of its system calls failing: zeq-faults.exe, built with
// tests/windows/fault_shim.cpp, told by its environment which call fails.
#include "run_part.h"
#include "run_scenarios.h"
#include "test_files.h"

#include <fcntl.h>
#include <unistd.h>

// Runs the fault-injecting build through the launcher's core with one or two parts. The first
// swaps the binary and passes the fault and file names through the environment; the second, added
// on request, gives standard output a pipe and drains it. Their hooks share this function's locals
// by reference, which holds because run_with_parts returns only after the last try, and each try
// calls prepare again.
run_result run_with_faults(const zeq_run& run, const std::string& fault,
                           const std::string& counts_file, const std::string& console_file,
                           bool handles_invalid, bool report_to_pipe) {
    // The report's pipe, drained as zeq fills it.
    int ends[2] = {-1, -1};
    std::string piped;
    run_part pipe{.prepare =
                      [&](run_watch& w) {
                          if (::pipe2(ends, O_CLOEXEC) != 0) {
                              w.fail("cannot make a pipe");
                              return;
                          }
                          // take_ready reads until nothing is left, and the launcher keeps a write
                          // end open itself, so a blocking read would hang there instead of
                          // meeting an end of file.
                          set_nonblocking(ends[0]);
                          w.fd[1] = ends[1];
                      },
                  .step =
                      [&](run_watch& w) {
                          take_ready(ends[0], piped);
                          // The core clears wake_on before each turn, so the pipe is added again
                          // every time.
                          w.wake_on.push_back(ends[0]);
                          // No turn is needed after the end: finish takes the bytes still in the
                          // pipe.
                          return false;
                      },
                  .finish =
                      [&](run_watch&, run_result& r) {
                          take_ready(ends[0], piped);
                          ::close(ends[0]);
                          ::close(ends[1]);
                          // Replaces what the core read from its output file, which the child
                          // never received.
                          r.out = piped;
                      }};
    run_part faults{.prepare =
                        [&](run_watch& w) {
                            w.binary = ZEQ_FAULTS_BINARY;
                            if (handles_invalid) {
                                w.wrappers.push_back(ZEQ_CLOSED_HANDLES);
                            }
                            if (!fault.empty()) {
                                w.environment.push_back("ZEQ_FAULT=" + fault);
                            }
                            if (!counts_file.empty()) {
                                w.environment.push_back("ZEQ_FAULT_COUNTS=" + counts_file);
                            }
                            if (!console_file.empty()) {
                                // What an earlier try wrote.
                                ::unlink(console_file.c_str());
                                ::unlink((console_file + ".calls").c_str());
                                w.environment.push_back("ZEQ_CONSOLE=" + console_file);
                            }
                        },
                    // A run that wrote to the console did start, and is not tried again.
                    .finish =
                        [&](run_watch& w, run_result&) {
                            // With output on the console r.out is empty, which looks like a failed
                            // start; prepare removed any older file, so one found here comes from
                            // this try.
                            if (!console_file.empty() && file_exists(console_file)) {
                                w.zeq_acted = true;
                            }
                        }};
    std::vector<run_part*> parts = {&faults};
    if (report_to_pipe) {
        parts.push_back(&pipe);
    }
    return run_with_parts(run, parts);
}
