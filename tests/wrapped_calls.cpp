// The wrapped calls themselves: each does what the real call does unless its
// setting in wrapped_calls.h asks otherwise.
#include "wrapped_calls.h"

#include "driver.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool record_copy_requests = false;
std::vector<std::size_t> copy_read_requests;
std::vector<std::size_t> copy_write_requests;
bool fail_copy_read_mid_block = false;
int failing_fstat = -1;
int failing_close = -1;
bool failing_destination_close = false;
std::string relinked_after_open;
std::size_t refused_block_size = 0;

namespace {
bool part_given = false; // the mid-block failure's first, partial read

// The destination exists only from just before the copy on.
bool copying() {
    return record_copy_requests && dest_handle >= 0;
}
} // namespace

extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __real_write(int fd, const void* buffer, size_t count);
extern "C" int __real_open64(const char* path, int flags, ...);
extern "C" int __real_close(int fd);
extern "C" int __real_fstat64(int fd, struct stat* status);
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t count, std::size_t size);

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    if (copying() && fd == source_handle) {
        copy_read_requests.push_back(count);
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
    if (copying() && fd == dest_handle) {
        copy_write_requests.push_back(count);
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
    int fd = __real_open64(path, flags, mode);
    if (fd >= 0 && !relinked_after_open.empty() && relinked_after_open == path) {
        relinked_after_open.clear();
        ::unlink(path);
        ::close(__real_open64(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    }
    return fd;
}

extern "C" int __wrap_close(int fd) {
    if ((fd == failing_close || (failing_destination_close && fd == dest_handle)) && fd >= 0) {
        __real_close(fd);
        errno = EIO;
        return -1;
    }
    return __real_close(fd);
}

extern "C" int __wrap_fstat64(int fd, struct stat* status) {
    if (fd == failing_fstat && fd >= 0) {
        errno = EIO;
        return -1;
    }
    return __real_fstat64(fd, status);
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
