// Between the two rooms of the BIN output: the window's two halves, and the
// fix-up pass that the copy runs over the chunk just read into the upper one.
#pragma once

#include "driver.h"

#include <cstdint>

constexpr std::uint16_t chunk_size = window_size / 2; ///< one read; one half of the window

/// Patches the chunk just read into the window's upper half. carry_fixup is
/// the number of entries whose word starts at the previous chunk's last byte;
/// returns that number for this chunk.
std::uint16_t fixup_chunk(std::uint16_t carry_fixup, std::uint32_t chunk_start,
                          std::uint16_t chunk_length);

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
