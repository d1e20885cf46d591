// The wrapped calls themselves: each does what the real call does unless its
// setting in wrapped_calls.h asks otherwise.
#include "wrapped_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

bool record_copy_requests = false;

bool count_calls = false;
std::vector<planned_failure> planned_failures;

namespace {
// The blocks that follow_plan's "size" steps refuse (0: none).
std::size_t refused_malloc_size = 0;
std::size_t refused_calloc_size = 0;

constexpr int kinds = static_cast<int>(wrapped_call::kinds);
constexpr unsigned kept_calls = 5000; // enough to tell a loop that never ends
constexpr unsigned kept_requests = 4096;

// What a child records for the test process: in a mapping shared with it,
// made as the test binary starts, before any child is forked.
struct shared_record {
    unsigned calls[kinds];
    int descriptors[kinds][kept_calls];             ///< of the counted calls, in order
    fault_target targets[kinds][kept_calls];        ///< the file each was about
    std::uint64_t report_before[kinds][kept_calls]; ///< report bytes written before it
    std::uint64_t report_written, destination_written;
    bool destination_emptied;
    unsigned reads, writes;
    std::size_t read_requests[kept_requests], write_requests[kept_requests];
};

void clear_the_record();

// Each forked child starts with a clear record, so that what the test reads
// after it is that child's alone, also where it recorded nothing.
shared_record* make_shared_record() {
    void* p = ::mmap(nullptr, sizeof(shared_record), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED || ::pthread_atfork(nullptr, nullptr, clear_the_record) != 0) {
        std::abort();
    }
    return static_cast<shared_record*>(p);
}

shared_record* const record = make_shared_record();

// The source and the destination as the opens in this child gave them once
// it counts calls or records the copy: the file opened for reading alone,
// and the one created. The copy starts only once the destination is open.
int opened_source = -1;
int opened_destination = -1;

void clear_the_record() {
    std::memset(record, 0, sizeof *record);
    opened_source = opened_destination = -1;
}

fault_target target_of(int fd) {
    return target_of_descriptor(fd, opened_source, opened_destination);
}

shared_record& this_record() {
    return *record;
}

// Counts one call of zeq's, about the file target (that of fd, where the
// call takes one), and gives the failure planned for it, if any.
const planned_failure* this_call(wrapped_call call, int fd = -1,
                                 fault_target target = fault_target::any) {
    if (!count_calls) {
        return nullptr;
    }
    if (fd >= 0) {
        target = target_of(fd);
    }
    const int kind = static_cast<int>(call);
    shared_record& r = this_record();
    const unsigned nth = ++r.calls[kind];
    if (nth <= kept_calls) {
        r.descriptors[kind][nth - 1] = fd;
        r.targets[kind][nth - 1] = target;
        r.report_before[kind][nth - 1] = r.report_written;
    }
    // Every step counts the call about its file, also when an earlier step
    // is the one that fails it: each step's NTH is its own file's nth call.
    const planned_failure* chosen = nullptr;
    for (planned_failure& p : planned_failures) {
        if (p.call != call) {
            continue;
        }
        bool due = false;
        if (p.target != fault_target::any) {
            if (target != p.target) {
                continue;
            }
            ++p.seen;
            due = p.seen == p.nth || (p.persistent && p.seen > p.nth);
            if (due && chosen == nullptr) {
                p.descriptor = fd;
            }
        } else if (p.nth == nth) {
            due = true;
            if (chosen == nullptr) {
                p.descriptor = fd;
            }
        } else {
            due = p.persistent && nth > p.nth && fd == p.descriptor;
        }
        if (due && chosen == nullptr) {
            chosen = &p;
        }
    }
    return chosen;
}

// The failure itself, for the kinds that fail without doing anything: -1
// with errno set, or 0 to go on with the real call.
int fail_as_planned(const planned_failure* p) {
    if (p == nullptr) {
        return 0;
    }
    switch (p->how) {
    case injected::error:
        errno = p->error;
        return -1;
    case injected::interrupted:
        errno = EINTR;
        return -1;
    case injected::would_block:
        errno = EAGAIN;
        return -1;
    // short_count and zero also end here as 0; read and write look at p->how themselves
    // afterwards.
    default:
        return 0;
    }
}

bool copying() {
    return record_copy_requests && opened_destination >= 0;
}

[[noreturn]] void plan_not_followed(const char* plan) {
    std::fprintf(stderr, "wrapped calls: no plan they can follow: %s\n", plan);
    std::_Exit(97);
}
} // namespace

// The linker binds each __real_ name to the unwrapped function. The wrappers call these, since the
// plain name would lead back into the wrapper.
extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __real_write(int fd, const void* buffer, size_t count);
extern "C" int __real_open64(const char* path, int flags, ...);
extern "C" int __real_close(int fd);
extern "C" int __real_fstat64(int fd, struct stat* status);
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t count, std::size_t size);

std::vector<planned_failure> plan_of(const char* plan) {
    std::vector<planned_failure> failures;
    fault_step steps[16];
    const int count = read_fault_plan(plan, steps, 16);
    if (count < 0) {
        plan_not_followed(plan);
    }
    const char* const calls[] = {"read", "write",     "open",  "close", "fstat",
                                 "stat", "ftruncate", "fcntl", "poll"};
    const struct {
        const char* name;
        injected how;
        bool persistent;
    } hows[] = {{"error", injected::error, false},
                {"always", injected::error, true},
                {"interrupted", injected::interrupted, false},
                {"would-block", injected::would_block, false},
                {"short", injected::short_count, false},
                {"zero", injected::zero, false},
                {"part", injected::part, false},
                {"relinked", injected::relinked, false}};
    for (int i = 0; i < count; ++i) {
        const fault_step& step = steps[i];
        if (std::strcmp(step.call, "malloc") == 0 || std::strcmp(step.call, "calloc") == 0) {
            if (std::strcmp(step.how, "size") != 0 || step.value <= 0) {
                plan_not_followed(plan);
            }
            (step.call[0] == 'm' ? refused_malloc_size : refused_calloc_size) =
                static_cast<std::size_t>(step.value);
            continue;
        }
        planned_failure p{wrapped_call::kinds, step.nth, injected::error,
                          static_cast<int>(step.value)};
        p.target = step.target;
        for (int k = 0; k < static_cast<int>(wrapped_call::kinds); ++k) {
            if (std::strcmp(calls[k], step.call) == 0) {
                p.call = wrapped_call(k);
            }
        }
        bool known = false;
        for (const auto& h : hows) {
            if (std::strcmp(h.name, step.how) == 0) {
                p.how = h.how;
                p.persistent = h.persistent;
                known = true;
            }
        }
        if (p.call == wrapped_call::kinds || !known) {
            plan_not_followed(plan);
        }
        failures.push_back(p);
    }
    return failures;
}

void follow_plan(const char* plan) {
    for (const planned_failure& p : plan_of(plan)) {
        planned_failures.push_back(p);
    }
    count_calls = true;
}

void refuse_blocks_of(std::size_t size) {
    const std::string plan =
        "malloc:1:size:" + std::to_string(size) + ",calloc:1:size:" + std::to_string(size);
    follow_plan(plan.c_str());
}

std::string recorded_copy_requests() {
    std::string seen = "reads:";
    for (unsigned i = 0; i < record->reads && i < kept_requests; ++i) {
        seen += " " + std::to_string(record->read_requests[i]);
    }
    seen += " writes:";
    for (unsigned i = 0; i < record->writes && i < kept_requests; ++i) {
        seen += " " + std::to_string(record->write_requests[i]);
    }
    return seen;
}

unsigned calls_counted(wrapped_call call) {
    return std::min(record->calls[static_cast<int>(call)], kept_calls);
}

call_seen seen_call(wrapped_call call, unsigned nth) {
    if (nth < 1 || nth > calls_counted(call)) {
        return {};
    }
    const int k = static_cast<int>(call);
    return {record->descriptors[k][nth - 1], record->targets[k][nth - 1],
            record->report_before[k][nth - 1]};
}

files_written written_by_child() {
    return {record->report_written, record->destination_written, record->destination_emptied};
}

int descriptor_of_call(wrapped_call call, unsigned nth) {
    return nth >= 1 && nth <= calls_counted(call)
               ? record->descriptors[static_cast<int>(call)][nth - 1]
               : -1;
}

extern "C" int __real_fcntl64(int fd, int command, ...);
extern "C" int __real_stat64(const char* path, struct stat* status);
extern "C" int __real_ftruncate64(int fd, off_t length);
extern "C" int __real_poll(struct pollfd* fds, nfds_t count, int timeout);

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    const planned_failure* p = this_call(wrapped_call::read, fd);
    if (fail_as_planned(p) != 0) {
        return -1;
    }
    if (p != nullptr && p->how == injected::zero) {
        return 0;
    }
    if (p != nullptr && p->how == injected::short_count && count > 1) {
        count /= 2;
    }
    if (p != nullptr && p->how == injected::part && count > std::size_t(p->error)) {
        count = std::size_t(p->error);
    }
    if (copying() && fd == opened_source) {
        shared_record& r = this_record();
        if (r.reads < kept_requests) {
            r.read_requests[r.reads] = count;
        }
        ++r.reads;
    }
    return __real_read(fd, buffer, count);
}

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
    const planned_failure* p = this_call(wrapped_call::write, fd);
    if (fail_as_planned(p) != 0) {
        return -1;
    }
    if (p != nullptr && p->how == injected::zero) {
        return 0;
    }
    if (p != nullptr && p->how == injected::short_count && count > 1) {
        count /= 2;
    }
    if (copying() && fd == opened_destination) {
        shared_record& r = this_record();
        if (r.writes < kept_requests) {
            r.write_requests[r.writes] = count;
        }
        ++r.writes;
    }
    const ssize_t put = __real_write(fd, buffer, count);
    if (put > 0 && count_calls && fd == 1) {
        this_record().report_written += std::uint64_t(put);
    } else if (put > 0 && count_calls && fd == opened_destination) {
        this_record().destination_written += std::uint64_t(put);
    }
    return put;
}

extern "C" int __wrap_open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list more;
        va_start(more, flags);
        mode = static_cast<mode_t>(va_arg(more, int));
        va_end(more);
    }
    // zeq opens the source for reading alone, and creates the destination.
    const fault_target target = (flags & O_CREAT) != 0            ? fault_target::destination
                                : (flags & O_ACCMODE) == O_RDONLY ? fault_target::source
                                                                  : fault_target::any;
    const planned_failure* p = this_call(wrapped_call::open, -1, target);
    if (fail_as_planned(p) != 0) {
        return -1;
    }
    int fd = __real_open64(path, flags, mode);
    // Only once the test's own set-up in the child is done: its files are
    // none of zeq's.
    const bool watched = count_calls || record_copy_requests;
    if (watched && fd >= 0 && target == fault_target::destination) {
        opened_destination = fd;
    } else if (watched && fd >= 0 && target == fault_target::source) {
        opened_source = fd;
    }
    if (fd >= 0 && p != nullptr && p->how == injected::relinked) {
        ::unlink(path);
        ::close(__real_open64(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    }
    return fd;
}

extern "C" int __wrap_close(int fd) {
    const planned_failure* p = this_call(wrapped_call::close, fd);
    if (p != nullptr) {
        __real_close(fd); // a failed close on Linux closes the descriptor all the same
        fail_as_planned(p);
        return -1;
    }
    return __real_close(fd);
}

extern "C" int __wrap_fstat64(int fd, struct stat* status) {
    if (fail_as_planned(this_call(wrapped_call::fstat, fd)) != 0) {
        return -1;
    }
    return __real_fstat64(fd, status);
}

extern "C" int __wrap_stat64(const char* path, struct stat* status) {
    if (fail_as_planned(this_call(wrapped_call::stat)) != 0) {
        return -1;
    }
    return __real_stat64(path, status);
}

extern "C" int __wrap_ftruncate64(int fd, off_t length) {
    if (fail_as_planned(this_call(wrapped_call::ftruncate, fd)) != 0) {
        return -1;
    }
    const int done = __real_ftruncate64(fd, length);
    if (done == 0 && count_calls && fd >= 0 && fd == opened_destination) {
        this_record().destination_emptied = true;
    }
    return done;
}

// The commands that take no argument; every other one zeq or the tests use
// takes an int.
extern "C" int __wrap_fcntl64(int fd, int command, ...) {
    if (fail_as_planned(this_call(wrapped_call::fcntl, fd)) != 0) {
        return -1;
    }
    // A further command without an argument must be added here, or va_arg would read one that was
    // never passed. A command taking a pointer would need its own branch, as int cannot hold a
    // 64-bit pointer.
    if (command == F_GETFD || command == F_GETFL || command == F_GETPIPE_SZ) {
        return __real_fcntl64(fd, command);
    }
    va_list more;
    va_start(more, command);
    int argument = va_arg(more, int);
    va_end(more);
    return __real_fcntl64(fd, command, argument);
}

extern "C" int __wrap_poll(struct pollfd* fds, nfds_t count, int timeout) {
    // The first entry's descriptor stands for the whole call, and -1 for an empty set.
    if (fail_as_planned(this_call(wrapped_call::poll, count > 0 ? fds[0].fd : -1)) != 0) {
        return -1;
    }
    return __real_poll(fds, count, timeout);
}

extern "C" void* __wrap_malloc(std::size_t size) {
    if (refused_malloc_size != 0 && size == refused_malloc_size) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(size);
}

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (refused_calloc_size != 0 && count * size == refused_calloc_size) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_calloc(count, size);
}
