// A file's identity from the numbers Windows gives for it, read the same way
// on every system, so that the tests check the arithmetic on Linux too.
#include "file_identity.h"

namespace {

std::uint64_t little_endian(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return value;
}

constexpr std::uint64_t all_ones = ~std::uint64_t{0};

// An id of 0 is none; one of all ones (FILE_INVALID_FILE_ID) one that the
// file system cannot establish.
file_identity identity(file_identity::kind_of_file kind, std::uint64_t volume, std::uint64_t low,
                       std::uint64_t high, bool cannot_be_established) {
    return {kind, (low != 0 || high != 0) && !cannot_be_established, volume, {low, high}};
}

} // namespace

file_identity identity_from_file_id(file_identity::kind_of_file kind, std::uint64_t volume,
                                    const std::uint8_t (&id)[16]) {
    std::uint64_t low = little_endian(id);
    std::uint64_t high = little_endian(id + 8);
    return identity(kind, volume, low, high, low == all_ones && high == all_ones);
}

file_identity identity_from_file_index(file_identity::kind_of_file kind, std::uint32_t volume,
                                       std::uint32_t high, std::uint32_t low) {
    std::uint64_t index = std::uint64_t{high} << 32 | low;
    return identity(kind, volume, index, 0, index == all_ones);
}
