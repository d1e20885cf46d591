// A report read late: standard output a pipe of one page that the caller
// left non-blocking, whose reader starts only a while after zeq, so that zeq
// meets a full pipe that takes no more for now.
#include "run_part.h"
#include "run_scenarios.h"

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

struct late_pipe {
    std::chrono::milliseconds after;
    int ends[2] = {-1, -1};
    std::string report{};
};

void prepare(late_pipe& p, run_watch& w) {
    p.report.clear();
    if (::pipe2(p.ends, O_CLOEXEC) != 0) {
        w.fail("cannot make a pipe");
        return;
    }
    set_nonblocking(p.ends[0]);
    set_nonblocking(p.ends[1]); // as the caller leaves it, shared with zeq
    // A pipe that holds one page: a line longer than that goes in pieces.
    ::fcntl(p.ends[1], F_SETPIPE_SZ, 4096);
    w.fd[1] = p.ends[1];
}

// True until the reader starts.
bool step(late_pipe& p, run_watch& w) {
    if (w.now - w.started < p.after) {
        w.sooner(w.started + p.after);
        return true;
    }
    take_ready(p.ends[0], p.report);
    w.wake_on.push_back(p.ends[0]);
    return false;
}

} // namespace

run_result run_with_late_reader(const zeq_run& run, std::chrono::milliseconds after,
                                bool& left_nonblocking) {
    auto p = std::make_shared<late_pipe>(late_pipe{.after = after});
    run_part part{
        .prepare = [p](run_watch& w) { prepare(*p, w); },
        .step = [p](run_watch& w) { return step(*p, w); },
        .finish =
            [p, &left_nonblocking](run_watch&, run_result& r) {
                if (p->ends[0] >= 0) {
                    take_ready(p->ends[0], p->report); // what zeq left in it
                    left_nonblocking = (::fcntl(p->ends[1], F_GETFL) & O_NONBLOCK) != 0;
                    ::close(p->ends[0]);
                    ::close(p->ends[1]);
                }
                p->ends[0] = p->ends[1] = -1;
                r.out = p->report;
            },
    };
    return run_with_parts(run, {&part});
}
