// The system-dependent operations on Linux and other POSIX systems.
#include "platform.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// A source over 2 GiB must be measured, not refused, on 32-bit hosts too.
static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");

const char* const null_device = "/dev/null";

bool prepare_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) {
            continue;
        }
        // open returns the lowest free descriptor, which is this one.
        int opened = ::open(null_device, O_RDWR);
        if (opened != fd) {
            if (opened >= 0) {
                ::close(opened);
            }
            return false;
        }
    }
    return true;
}

void ignore_write_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int open_for_reading(const char* name) {
    return ::open(name, O_RDONLY | O_CLOEXEC);
}

int open_for_writing(const char* name) {
    return ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

bool empty_if_regular(int handle) {
    struct stat status {};
    if (::fstat(handle, &status) != 0) {
        return false;
    }
    return !S_ISREG(status.st_mode) || ::ftruncate(handle, 0) == 0;
}

std::int64_t regular_file_size(int handle) {
    struct stat status {};
    if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return status.st_size;
}

namespace {

file_identity identity_of(int result, const struct stat& status) {
    if (result != 0) {
        return {};
    }
    return {true,
            S_ISCHR(status.st_mode),
            static_cast<std::uint64_t>(status.st_dev),
            {static_cast<std::uint64_t>(status.st_ino), 0}};
}

} // namespace

bool same_file(const file_identity& a, const file_identity& b) {
    return a.known && b.known && a.volume == b.volume && a.index[0] == b.index[0];
}

file_identity identity_of_handle(int handle) {
    struct stat status {};
    return identity_of(::fstat(handle, &status), status);
}

file_identity identity_of_name(const char* name) {
    struct stat status {};
    return identity_of(::stat(name, &status), status);
}

void wait_until_readable(int handle) {
    pollfd request{handle, POLLIN, 0};
    ::poll(&request, 1, -1);
}
