// The BIN output: the image streamed from the code origin to the image end
// through a 4096-byte window of two halves, patched while its bytes are held.
#pragma once

#include "driver.h"

#include <cstdint>

constexpr std::uint16_t chunk_size = 2048;            ///< one read; one half of the window
constexpr std::uint16_t window_size = 2 * chunk_size; ///< the image window at work_buffer

extern std::uint16_t first_chunk; ///< 1 until the copy's first pass has run

/// Streams bin_size bytes from the source's code origin into the destination.
void copy_image();

/// Patches the chunk just read into the window's upper half. carry_fixup is
/// the number of entries whose word starts at the previous chunk's last byte;
/// returns that number for this chunk.
std::uint16_t fixup_chunk(std::uint16_t carry_fixup, std::uint32_t chunk_start,
                          std::uint16_t chunk_length);
/// Patches every word lying wholly in the chunk; counts the ones at its last byte.
std::uint16_t scan_chunk(std::uint32_t chunk_start, std::uint16_t chunk_length);
/// Adds fixup_segment to the word at image position u and prints its trace line.
void apply_fixup(std::uint32_t chunk_start, std::uint32_t u);

/// Returns only when start <= p < end: a guard against broken state, not input.
/// It runs twice for every relocation entry of every chunk, so it is one
/// unsigned comparison once the (loop-invariant) order of start and end holds.
inline void check_in_buffer(const void* p, const void* start, const void* end) {
    auto address = reinterpret_cast<std::uintptr_t>(p);
    auto first = reinterpret_cast<std::uintptr_t>(start);
    auto last = reinterpret_cast<std::uintptr_t>(end);
    if (last < first || address - first >= last - first) [[unlikely]] {
        fail_alone(pointer_broken);
    }
}
