// The files of a run: the source opened and read up to the code origin, and
// the destination created, emptied and closed, never while it is the source
// or the file the report goes to.
#include "destination_verdict.h"
#include "driver.h"
#include "exe/exe_header.h"
#include "platform.h"
#include "run_steps.h"

#include <cstdlib>

namespace {

void refuse_destination_in_use(const file_identity& dest, destination_holds held) {
    switch (judge_destination(dest, identity_of_handle(source_handle),
                              identity_of_handle(standard_output), held)) {
    case destination_verdict::may_write:
        return;
    case destination_verdict::is_the_source:
        fail_with_name(same_file_as_source, source_name);
    case destination_verdict::is_the_report:
        fail_with_name(same_file_as_source, standard_output_name);
    case destination_verdict::cannot_tell:
        fail_with_name(cannot_tell_files_apart, dest_name);
    }
}

} // namespace

void open_source() {
    source_handle = open_for_reading(source_name);
    if (source_handle < 0) {
        fail_with_name(cannot_open, source_name);
    }
}

void refuse_destination_name_in_use() {
    // Refused before anything is read; create_destination looks again at the
    // file it opens, since the name may be relinked while the prompt waits.
    refuse_destination_in_use(identity_of_name(dest_name), destination_holds::bytes);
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
    // Opened first and emptied only once the file it names is known not to be
    // the source or the report: nothing is lost to a link made meanwhile.
    bool created = false;
    dest_handle = open_for_writing(dest_name, created);
    if (dest_handle < 0) {
        fail_with_name(cannot_open, dest_name);
    }
    std::int64_t held = regular_file_size(dest_handle);
    refuse_destination_in_use(identity_of_handle(dest_handle),
                              created     ? destination_holds::nothing_created_now
                              : held == 0 ? destination_holds::nothing
                                          : destination_holds::bytes);
    // A file that holds nothing is not emptied again: on Windows that can
    // fail on a full disk, as an open would, before the first write could
    // report the disk as full.
    if (held != 0 && !empty_if_regular(dest_handle)) {
        fail_with_name(cannot_open, dest_name);
    }
}

void close_destination() {
    // Some file systems report a failed write only when the file is closed.
    if (!close_handle(dest_handle)) {
        fail_with_name(cannot_write, dest_name);
    }
}
