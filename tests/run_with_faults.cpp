// zeq.exe with one of its system calls failing: zeq-faults.exe, built with
// tests/windows/fault_shim.cpp, told by its environment which call fails.
#include "run_part.h"
#include "run_scenarios.h"
#include "test_files.h"

#include <unistd.h>

run_result run_with_faults(const zeq_run& run, const std::string& fault,
                           const std::string& counts_file, const std::string& console_file,
                           bool handles_invalid) {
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
                                ::unlink(console_file.c_str()); // what an earlier try wrote
                                w.environment.push_back("ZEQ_CONSOLE=" + console_file);
                            }
                        },
                    // A run that wrote to the console did start, and is not tried again.
                    .finish =
                        [&](run_watch& w, run_result&) {
                            if (!console_file.empty() && file_exists(console_file)) {
                                w.zeq_acted = true;
                            }
                        }};
    return run_with_parts(run, {&faults});
}
