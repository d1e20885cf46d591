// zeq started with every standard stream closed, as some daemons and cron
// jobs start a program; on Windows, by a small program of the tests that
// leaves every standard handle invalid, since Wine needs its own descriptors.
#include "run_part.h"
#include "run_scenarios.h"

run_result run_without_streams(const zeq_run& run) {
    run_part closed{.prepare = [](run_watch& w) {
        if (windows_build) {
            w.wrappers.push_back(ZEQ_CLOSED_HANDLES);
            return;
        }
        w.fd[0] = w.fd[1] = w.fd[2] = -1;
        w.err_captured = false;
    }};
    return run_with_parts(run, {&closed});
}
