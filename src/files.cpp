// The files of a run: the standard descriptors kept apart from them, the
// source opened, guarded against being its own destination and read up to
// the code origin, and the destination created and closed.
#include "bin/image_window.h"
#include "driver.h"
#include "exe/exe_header.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint16_t spare_bytes = 5;

} // namespace

void guard_standard_streams() {
    // A descriptor 0, 1 or 2 left closed by the caller would be handed out
    // again for the source or the destination, so that the report lines went
    // into the destination or the source was read as the typed segment.
    for (;;) {
        int fd = ::open("/dev/null", O_RDWR);
        if (fd < 0 || fd > STDERR_FILENO) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
    }
}

void open_source() {
    source_handle = ::open(source_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (source_handle < 0) {
        fail_with_name(cannot_open, source_name);
    }
}

void refuse_source_as_destination() {
    // Creating the destination truncates it, so a destination that is the
    // source under any name (another spelling, a hard or symbolic link) would
    // destroy the input before a byte of it is copied.
    struct stat source_status {};
    struct stat dest_status {};
    if (::fstat(source_handle, &source_status) != 0) {
        fail_with_name(cannot_read, source_name);
    }
    if (::stat(dest_name.c_str(), &dest_status) == 0 &&
        dest_status.st_dev == source_status.st_dev && dest_status.st_ino == source_status.st_ino) {
        fail_with_name(same_file_as_source, source_name);
    }
}

void fill_work_buffer() {
    // The header check guarantees 28 <= origin_offset, so the gap cannot wrap.
    std::uint16_t gap = origin_offset - exe_header_size;
    std::size_t size = (gap > window_size ? gap : window_size) + spare_bytes;
    // Zeroed, so that no byte of the block is ever undefined.
    work_buffer = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (work_buffer == nullptr) {
        fail_alone(cannot_allocate);
    }
    window_end = work_buffer + window_size;
    if (read_or_fail(source_handle, source_name, work_buffer, gap) < gap) {
        fail_with_name(unexpected_end_of_file, source_name);
    }
}

void create_destination() {
    dest_handle = ::open(dest_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (dest_handle < 0) {
        fail_with_name(cannot_open, dest_name);
    }
}

void close_destination() {
    // Some file systems report a failed write only when the file is closed.
    if (::close(dest_handle) != 0) {
        fail_with_name(cannot_write, dest_name);
    }
    dest_handle = -1;
}
