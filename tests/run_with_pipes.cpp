// Named pipes as zeq's files: a source fed in pieces by a slow writer, and a
// destination whose reader may quit early. Each waits for zeq's next move
// within the step limit.
#include "run_part.h"
#include "run_scenarios.h"
#include "wine_console.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

constexpr std::size_t source_piece = 300; // a slow writer's piece

struct source_feed {
    source_pipe source;
    const std::string* screen;
    int feed = -1;
    std::size_t fed = 0;
    bool feeding = false;
    bool taken = false; // zeq has read from it
    steady::time_point next_piece{}, last_fed{};
};

// True while it still feeds.
bool feed_step(source_feed& s, run_watch& w) {
    if (!s.feeding) {
        return false;
    }
    int waiting = 0; // written but not yet read
    ::ioctl(s.feed, FIONREAD, &waiting);
    s.taken = s.taken || static_cast<std::size_t>(waiting) < s.fed;
    w.zeq_acted = w.zeq_acted || s.taken;
    const std::size_t size = s.source.content.size();
    if (w.ended) {
        if (!s.taken) {
            w.fail("zeq never read its source pipe");
        }
        s.feeding = false; // what it did not read it did not need
    } else if (s.fed == size) {
        // The end of the source, once zeq holds the pipe open itself: closed
        // before, the pipe would lose its bytes with its last holder.
        s.feeding = !s.taken;
        if (s.feeding && w.now - s.last_fed > step_limit) {
            w.fail("zeq never read its source pipe");
        }
    } else if (s.screen != nullptr &&
               screen_text(*s.screen).find(s.source.after_screen) == std::string::npos) {
        if (w.now - w.started > step_limit) {
            w.fail("the screen never showed \"" + s.source.after_screen +
                   "\" before zeq read its source");
        }
    } else if (w.now >= s.next_piece) {
        std::size_t n = std::min(source_piece, size - s.fed);
        ssize_t put = ::write(s.feed, s.source.content.data() + s.fed, n);
        if (put > 0) {
            s.fed += static_cast<std::size_t>(put);
            s.last_fed = w.now;
            s.next_piece = w.now + milliseconds(1); // so that zeq's reads come back short
        } else if (w.now - s.last_fed > step_limit) {
            w.fail(s.taken ? "zeq stopped reading its source pipe"
                           : "zeq never read its source pipe");
        }
    }
    if (!s.feeding) {
        ::close(s.feed);
        s.feed = -1;
        return false;
    }
    // What zeq takes from the pipe no descriptor tells: looked at every few
    // milliseconds.
    w.sooner(s.fed < size ? s.next_piece : w.now + milliseconds(5));
    w.sooner(s.last_fed + step_limit);
    return true;
}

void feed_prepare(source_feed& s, run_watch& w) {
    s.fed = 0;
    s.taken = false;
    std::string fifo = w.run.dir + "/" + s.source.name;
    ::unlink(fifo.c_str());
    // Opened for reading and writing, which needs no reader on the other
    // side, and its first piece written at once: zeq.exe under Wine looks
    // at the pipe as soon as it opens it, and must find a writer there.
    if (s.source.content.empty() || ::mkfifo(fifo.c_str(), 0600) != 0 ||
        (s.feed = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
        w.fail("cannot make the source pipe " + fifo + " with bytes in it");
        return;
    }
    s.feeding = true;
    s.next_piece = s.last_fed = w.started;
    feed_step(s, w);
}

struct dest_drain {
    std::string name;
    std::size_t takes;
    int drain = -1;
    bool writer_seen = false;
    std::string received{};
    steady::time_point last_received{};
};

void drain_prepare(dest_drain& d, run_watch& w) {
    d.writer_seen = false;
    d.received.clear();
    std::string fifo = w.run.dir + "/" + d.name;
    if (::mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) {
        w.fail("cannot make the destination pipe " + fifo);
        return;
    }
    // Opened at once, without waiting for a writer, so that zeq's open
    // does not wait either; poll tells when zeq has come and gone.
    d.drain = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// True while the pipe is open.
bool drain_step(dest_drain& d, run_watch& w) {
    if (d.drain < 0) {
        return false;
    }
    // Read only once poll says so: a pipe that no writer has opened yet
    // reads as ended too.
    pollfd p{d.drain, POLLIN, 0};
    ::poll(&p, 1, 0);
    if ((p.revents & POLLIN) != 0) {
        d.writer_seen = true;
        d.last_received = w.now;
        take_ready(d.drain, d.received, d.takes - d.received.size());
    }
    w.zeq_acted = w.zeq_acted || d.writer_seen;
    bool quits = d.received.size() == d.takes;
    if (quits || ((p.revents & (POLLHUP | POLLERR)) != 0 && (p.revents & POLLIN) == 0)) {
        ::close(d.drain); // the reader quits, or zeq has written all and closed it
        d.drain = -1;
        d.writer_seen = true;
        return false;
    }
    if (w.ended && !d.writer_seen) {
        w.fail("zeq never opened the destination pipe");
    } else if (w.ended && w.now - w.ended_at > drain_limit) {
        w.fail("the destination pipe stayed open after zeq ended");
    } else if (!w.ended && d.writer_seen && w.now - d.last_received > step_limit) {
        w.fail("zeq stopped writing the destination pipe");
    }
    w.wake_on.push_back(d.drain);
    if (d.writer_seen && !w.ended) {
        w.sooner(d.last_received + step_limit);
    }
    return true;
}

} // namespace

run_part source_pipe_part(const source_pipe& source, const std::string* screen) {
    auto s = std::make_shared<source_feed>(source_feed{.source = source, .screen = screen});
    return {
        .prepare = [s](run_watch& w) { feed_prepare(*s, w); },
        .step = [s](run_watch& w) { return feed_step(*s, w); },
        .finish =
            [s](run_watch&, run_result&) {
                if (s->feed >= 0) {
                    ::close(s->feed);
                }
                s->feed = -1;
            },
    };
}

run_result run_with_source_pipe(const zeq_run& run, const source_pipe& source) {
    run_part fed = source_pipe_part(source);
    return run_with_parts(run, {&fed});
}

run_part dest_pipe_part(const std::string& name, bytes& received, std::size_t takes) {
    auto d = std::make_shared<dest_drain>(dest_drain{.name = name, .takes = takes});
    return {
        .prepare = [d](run_watch& w) { drain_prepare(*d, w); },
        .step = [d](run_watch& w) { return drain_step(*d, w); },
        .finish =
            [d, &received](run_watch&, run_result&) {
                if (d->drain >= 0) {
                    ::close(d->drain);
                }
                d->drain = -1;
                received = bytes(d->received.begin(), d->received.end());
            },
    };
}

run_result run_with_dest_pipe(const zeq_run& run, const std::string& name, bytes& received,
                              std::size_t takes) {
    run_part drained = dest_pipe_part(name, received, takes);
    return run_with_parts(run, {&drained});
}
