// The wrapped calls themselves: each does what the real call does unless its
// setting in wrapped_calls.h asks otherwise.
#include "wrapped_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

bool record_copy_requests = false;
bool fail_copy_read_mid_block = false;
int failing_fstat = -1;
int failing_close = -1;
bool failing_destination_close = false;
std::string relinked_after_open;
std::size_t refused_block_size = 0;

bool count_calls = false;
std::vector<planned_failure> planned_failures;

namespace {
bool part_given = false; // the mid-block failure's first, partial read

constexpr int kinds = static_cast<int>(wrapped_call::kinds);
constexpr unsigned kept_calls = 5000; // enough to tell a loop that never ends
constexpr unsigned kept_requests = 4096;

// What a child records for the test process: in a mapping shared with it,
// made as the test binary starts, before any child is forked.
struct shared_record {
    unsigned calls[kinds];
    int descriptors[kinds][kept_calls]; ///< of the counted calls, in order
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

void clear_the_record() {
    std::memset(record, 0, sizeof *record);
}

shared_record& this_record() {
    return *record;
}

// Counts one call of zeq's, and gives the failure planned for it, if any.
const planned_failure* this_call(wrapped_call call, int fd = -1) {
    if (!count_calls) {
        return nullptr;
    }
    const int kind = static_cast<int>(call);
    shared_record& r = this_record();
    const unsigned nth = ++r.calls[kind];
    if (nth <= kept_calls) {
        r.descriptors[kind][nth - 1] = fd;
    }
    for (planned_failure& p : planned_failures) {
        if (p.call != call) {
            continue;
        }
        if (p.on_descriptor >= 0) {
            if (fd == p.on_descriptor && (++p.seen_on_descriptor == p.nth ||
                                          (p.persistent && p.seen_on_descriptor > p.nth))) {
                p.descriptor = fd;
                return &p;
            }
            continue;
        }
        if (p.nth == nth) {
            p.descriptor = fd;
            return &p;
        }
        if (p.persistent && nth > p.nth && fd == p.descriptor) {
            return &p;
        }
    }
    return nullptr;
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
    default:
        return 0;
    }
}

// The source and the destination as their opens gave them, once a setting
// of the child asks for them: the copy starts only once the destination is
// open.
int opened_source = -1;
int opened_destination = -1;

bool copying() {
    return record_copy_requests && opened_destination >= 0;
}
} // namespace

extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __real_write(int fd, const void* buffer, size_t count);
extern "C" int __real_open64(const char* path, int flags, ...);
extern "C" int __real_close(int fd);
extern "C" int __real_fstat64(int fd, struct stat* status);
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t count, std::size_t size);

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
    if (copying() && fd == opened_source) {
        shared_record& r = this_record();
        if (r.reads < kept_requests) {
            r.read_requests[r.reads] = count;
        }
        ++r.reads;
        if (fail_copy_read_mid_block && part_given) {
            errno = EIO;
            return -1;
        }
        if (fail_copy_read_mid_block) {
            part_given = true;
            return __real_read(fd, buffer, count < 100 ? count : 100);
        }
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
    return __real_write(fd, buffer, count);
}

extern "C" int __wrap_open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list more;
        va_start(more, flags);
        mode = static_cast<mode_t>(va_arg(more, int));
        va_end(more);
    }
    if (fail_as_planned(this_call(wrapped_call::open)) != 0) {
        return -1;
    }
    int fd = __real_open64(path, flags, mode);
    if ((record_copy_requests || failing_destination_close) && fd >= 0) {
        // zeq opens the source for reading alone, and creates the destination.
        if ((flags & O_CREAT) != 0) {
            opened_destination = fd;
        } else if ((flags & O_ACCMODE) == O_RDONLY) {
            opened_source = fd;
        }
    }
    if (fd >= 0 && !relinked_after_open.empty() && relinked_after_open == path) {
        relinked_after_open.clear();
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
    if ((fd == failing_close || (failing_destination_close && fd == opened_destination)) &&
        fd >= 0) {
        __real_close(fd);
        errno = EIO;
        return -1;
    }
    return __real_close(fd);
}

extern "C" int __wrap_fstat64(int fd, struct stat* status) {
    if (fail_as_planned(this_call(wrapped_call::fstat, fd)) != 0) {
        return -1;
    }
    if (fd == failing_fstat && fd >= 0) {
        errno = EIO;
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
    return __real_ftruncate64(fd, length);
}

// The commands that take no argument; every other one zeq or the tests use
// takes an int.
extern "C" int __wrap_fcntl64(int fd, int command, ...) {
    if (fail_as_planned(this_call(wrapped_call::fcntl, fd)) != 0) {
        return -1;
    }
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
    if (fail_as_planned(this_call(wrapped_call::poll, count > 0 ? fds[0].fd : -1)) != 0) {
        return -1;
    }
    return __real_poll(fds, count, timeout);
}

extern "C" void* __wrap_malloc(std::size_t size) {
    if (refused_block_size != 0 && size == refused_block_size) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(size);
}

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (refused_block_size != 0 && count * size == refused_block_size) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_calloc(count, size);
}
