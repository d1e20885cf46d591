// The prompt answered: standard input a pipe that stays silent until zeq has
// shown the prompt, as a user or a script answers it, and the answer itself,
// which a terminal shares.
#include "run_part.h"
#include "run_scenarios.h"

#include <fcntl.h>
#include <memory>
#include <unistd.h>

// Called at every step with the output so far, until the answer has gone out. The answer is
// written once, when the prompt is in that output and the other side takes keys. Otherwise the run
// fails if zeq has ended with its output fully read, or if step_limit has passed since the start.
void answer_at_prompt(run_watch& w, answer_state& a, const std::string& shown, int to,
                      bool takes_keys, bool drained, const std::function<void()>& meanwhile) {
    if (a.answered) {
        return;
    }
    const bool asks = shown.find(segment_prompt) != std::string::npos;
    if (asks && takes_keys) {
        a.answered = true;
        w.zeq_acted = true;
        // Runs while zeq still waits at the prompt, so what it changes is in place before the
        // answer arrives.
        if (meanwhile) {
            meanwhile();
        }
        const std::string line = w.run.input.value_or("");
        // A short write counts as a failure too, unless zeq has ended and nobody is left to read
        // the answer.
        if (::write(to, line.data(), line.size()) != static_cast<ssize_t>(line.size()) &&
            !w.ended) {
            w.fail("cannot type the answer at the prompt");
        }
        return;
    }
    if (w.ended && drained) {
        w.fail("zeq ended without showing the prompt");
    } else if (w.now - w.started > step_limit) {
        w.fail(asks ? "zeq.exe showed the prompt but Wine's console never read the terminal"
                    : "zeq never showed the prompt");
    }
    w.sooner(w.started + step_limit);
}

namespace {

struct answered_pipe {
    answered_stdin how;
    answer_state answer{};
    int writer = -1;
    int reader_copy = -1; // the pipe's read end, whose flags zeq shares
};

void prepare(answered_pipe& p, run_watch& w) {
    p.answer = {};
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        w.fail("cannot make a pipe");
        return;
    }
    if (p.how.nonblocking) {
        set_nonblocking(ends[0]);
    }
    // A duplicate shares its status flags with the original, so finish can still see whether
    // O_NONBLOCK was changed. Numbers from 3 up keep it clear of the standard streams.
    p.reader_copy = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 3);
    w.fd[0] = ends[0];
    w.parent_copies.push_back(ends[0]);
    p.writer = ends[1];
}

void step(answered_pipe& p, run_watch& w) {
    if (p.answer.answered) {
        return;
    }
    answer_at_prompt(w, p.answer, text_of_file(w.out_path), p.writer, true, true, p.how.meanwhile);
    // Closing the only write end lets zeq read end of file after the answer. With writer_stays the
    // pipe stays open and silent until finish.
    if (p.answer.answered && !p.how.writer_stays) {
        ::close(p.writer);
        p.writer = -1;
    }
    if (!p.answer.answered) {
        w.sooner(w.now + answer_tick); // a prompt in a file wakes no poll
    }
}

// Reads the flags before closing the copy they are read through. A descriptor is -1 if the pipe
// was never made or step has closed it already.
void finish(answered_pipe& p) {
    if (p.reader_copy >= 0 && p.how.left_nonblocking != nullptr) {
        *p.how.left_nonblocking = (::fcntl(p.reader_copy, F_GETFL) & O_NONBLOCK) != 0;
    }
    for (int fd : {p.writer, p.reader_copy}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    p.writer = p.reader_copy = -1;
}

} // namespace

run_result run_answered(const zeq_run& run, const answered_stdin& how) {
    auto p = std::make_shared<answered_pipe>(answered_pipe{.how = how});
    run_part part{
        .prepare = [p](run_watch& w) { prepare(*p, w); },
        .step =
            [p](run_watch& w) {
                step(*p, w);
                return false;
            },
        .finish = [p](run_watch&, run_result&) { finish(*p); },
    };
    return run_with_parts(run, {&part});
}
