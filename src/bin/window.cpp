// The windowed copy. Each chunk is read into the upper half of the window and
// fixed up there; it is written only after the next chunk has been fixed up,
// so a relocated word split between two chunks is whole in memory when patched.
#include "image_window.h"

#include "exe/exe_header.h"
#include "fixup_pass.h"

#include <cstring>

namespace {

// 1 until the copy's first pass has run.
std::uint16_t first_chunk = 1;

// A source that ends inside its image: keep what was read, then report it.
[[noreturn]] void end_at_short_chunk(std::uint16_t n) {
    if (first_chunk != 0) {
        write_or_fail(dest_handle, dest_name, work_buffer + chunk_size, n); // none when n is 0
    } else {
        write_or_fail(dest_handle, dest_name, work_buffer, chunk_size + n);
    }
    close_destination();
    fail_with_name(unexpected_end_of_file, source_name);
}

} // namespace

void copy_image() {
    std::uint8_t* const lower = work_buffer;
    std::uint8_t* const upper = work_buffer + chunk_size;
    std::uint32_t read_position = 0;
    std::uint16_t carry_fixup = 0;

    while (read_position < bin_size) {
        std::uint32_t remaining = bin_size - read_position;
        std::uint16_t wanted = remaining < chunk_size ? remaining : chunk_size;
        std::uint16_t n = read_or_fail(source_handle, source_name, upper, wanted);
        if (n != 0 && (carry_fixup != 0 || reloc_count != 0)) {
            carry_fixup = fixup_chunk(carry_fixup, read_position, n);
        }
        read_position += n;
        if (n < wanted) {
            end_at_short_chunk(n);
        }

        if (first_chunk != 0) {
            first_chunk = 0;
            std::memcpy(lower, upper, chunk_size);
            if (read_position == bin_size) {
                write_or_fail(dest_handle, dest_name, lower, n);
            }
        } else if (read_position == bin_size) {
            // The waiting chunk and the last one lie side by side: one write.
            write_or_fail(dest_handle, dest_name, lower, chunk_size + n);
        } else {
            write_or_fail(dest_handle, dest_name, lower, chunk_size);
            std::memcpy(lower, upper, chunk_size);
        }
    }
}
