// The fix-up pass over one chunk in the window. Every chunk walks the whole
// relocation table; an entry is applied in the chunk that holds both bytes of
// its word, and one whose word starts at the chunk's last byte waits for the
// next chunk, whose first byte is the word's second.
#include "fixup_pass.h"

#include "exe/exe_header.h"

namespace {

constexpr std::uint32_t paragraph = 16;

/// Adds fixup_segment to the word at image position u and prints its trace line.
void apply_fixup(std::uint32_t chunk_start, std::uint32_t u) {
    // u - chunk_start is -1 for a carried word and 0..2046 otherwise.
    std::uint8_t* a = work_buffer + chunk_size + static_cast<std::int32_t>(u - chunk_start);
    check_in_buffer(a, work_buffer, window_end);
    std::uint16_t old_word = word_at(a);
    if (quiet_mode == 0) {
        unsigned long address = u + origin_address;
        print_report("%s %05lX", message_table[offset_text], address);
        print_report("%s %04X -> ", message_table[segment_value_text], unsigned{old_word});
    }
    std::uint16_t new_word = static_cast<std::uint16_t>(old_word + fixup_segment);
    a[0] = static_cast<std::uint8_t>(new_word);
    a[1] = static_cast<std::uint8_t>(new_word >> 8);
    if (quiet_mode == 0) {
        print_report("%04X\n", unsigned{new_word});
    }
}

/// Patches every word lying wholly in the chunk; counts the ones at its last byte.
std::uint16_t scan_chunk(std::uint32_t chunk_start, std::uint16_t chunk_length) {
    // Locals, so the walk does not reload program-wide values for every entry.
    const std::uint8_t* const table_start = reloc_copy;
    const std::uint8_t* const table_end = reloc_end;
    const std::uint8_t* const first_entry = reloc_cursor;
    const std::uint8_t* const past_entries = first_entry + 4 * std::uint32_t{reloc_count};
    const std::uint32_t origin = origin_address;
    // With the positions taken from chunk_start, "chunk_start <= u < last
    // position" is the single unsigned test "in_chunk < chunk_length - 1".
    const std::uint32_t last_offset = chunk_length - 1u;
    std::uint16_t deferred = 0;

    // The walk runs chunks x entries times, most entries lying in other
    // chunks; unrolled, it costs about a nanosecond an entry.
#pragma GCC unroll 8
    for (const std::uint8_t* p = first_entry; p != past_entries; p += 4) {
        check_in_buffer(p, table_start, table_end);
        std::uint16_t offset = word_at(p);
        check_in_buffer(p + 2, table_start, table_end);
        std::uint16_t segment = word_at(p + 2);
        // Entries in front of the code origin wrap far above any image position.
        std::uint32_t u = std::uint32_t{segment} * paragraph + offset - origin;
        std::uint32_t in_chunk = u - chunk_start;
        if (in_chunk < last_offset) [[unlikely]] {
            apply_fixup(chunk_start, u);
        } else if (in_chunk == last_offset) [[unlikely]] {
            ++deferred;
        }
    }
    return deferred;
}

} // namespace

std::uint16_t fixup_chunk(std::uint16_t carry_fixup, std::uint32_t chunk_start,
                          std::uint16_t chunk_length) {
    // The carried word starts at window byte 2047, the waiting chunk's last.
    for (std::uint16_t i = 0; i < carry_fixup; ++i) {
        apply_fixup(chunk_start, chunk_start - 1);
    }
    return scan_chunk(chunk_start, chunk_length);
}
