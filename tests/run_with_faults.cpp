// zeq.exe with one of its system calls failing: zeq-faults.exe, built with
// tests/windows/fault_shim.cpp, told by its environment which call fails.
#include "run_part.h"
#include "run_scenarios.h"

run_result run_with_faults(const zeq_run& run, const std::string& fault,
                           const std::string& counts_file) {
    run_part faults{.prepare = [&](run_watch& w) {
        w.binary = ZEQ_FAULTS_BINARY;
        if (!fault.empty()) {
            w.environment.push_back("ZEQ_FAULT=" + fault);
        }
        if (!counts_file.empty()) {
            w.environment.push_back("ZEQ_FAULT_COUNTS=" + counts_file);
        }
    }};
    return run_with_parts(run, {&faults});
}
