// The system-dependent operations on Linux and other POSIX systems.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// A source over 2 GiB must be measured, not refused, on 32-bit hosts too.
static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");

const char* const null_device = "/dev/null";

namespace {

// A stream that the caller left non-blocking says "try again" instead of
// waiting; its status flags are shared with the caller, so they stay as they
// are, and the wait happens here. False when the wait itself fails: trying
// again at once would only spin.
bool wait_for(int handle, short event) {
    pollfd request{handle, event, 0};
    while (::poll(&request, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

file_identity identity_of(int result, const struct stat& status) {
    if (result != 0) {
        return {file_identity::other, false, 0, {0, 0}}; // missing, or not to be examined
    }
    file_identity::kind_of_file kind = S_ISREG(status.st_mode)   ? file_identity::regular
                                       : S_ISCHR(status.st_mode) ? file_identity::device
                                                                 : file_identity::other;
    return {kind,
            true,
            static_cast<std::uint64_t>(status.st_dev),
            {static_cast<std::uint64_t>(status.st_ino), 0}};
}

} // namespace

void set_stream_modes() {
    // Bytes are bytes here; nothing to set.
}

bool fill_closed_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) {
            continue;
        }
        // open returns the lowest free descriptor, which is this one; any
        // other ends the run at once, which closes it.
        if (::open(null_device, O_RDWR) != fd) {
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
    return ::open(name, O_RDONLY); // zeq starts no program: nothing inherits it
}

// Every file here tells its identity, also a file just created: whether it
// was is not needed to tell it apart, and not told.
int open_for_writing(const char* name, bool& /*created*/) {
    return ::open(name, O_WRONLY | O_CREAT, 0666);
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

bool close_handle(int handle) {
    return ::close(handle) == 0;
}

std::int32_t read_some(int handle, std::uint8_t* buffer, std::uint32_t count) {
    for (;;) {
        ssize_t got = ::read(handle, buffer, count);
        if (got >= 0) {
            return static_cast<std::int32_t>(got);
        }
        bool would_block = errno == EAGAIN || errno == EWOULDBLOCK;
        if ((would_block && !wait_for(handle, POLLIN)) || (!would_block && errno != EINTR)) {
            return -1;
        }
    }
}

std::int32_t write_some(int handle, const std::uint8_t* buffer, std::uint32_t count) {
    for (;;) {
        ssize_t put = ::write(handle, buffer, count);
        if (put > 0) {
            return static_cast<std::int32_t>(put);
        }
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(handle, POLLOUT)) {
                return -1;
            }
        } else if (put == 0 || errno != EINTR) {
            // A write that makes no progress without an error would loop for
            // ever; it is the failure it looks like.
            return -1;
        }
    }
}

bool is_terminal(int handle) {
    return ::isatty(handle) == 1;
}

file_identity identity_of_handle(int handle) {
    struct stat status {};
    int result = ::fstat(handle, &status);
    return identity_of(result, status);
}

file_identity identity_of_name(const char* name) {
    struct stat status {};
    int result = ::stat(name, &status);
    return identity_of(result, status);
}
