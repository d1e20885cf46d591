// A file's identity from the numbers Windows gives for it, read the same way
// on every system, so that the tests check the arithmetic on Linux too.
#include "platform.h"

namespace {

std::uint64_t little_endian(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return value;
}

file_identity identity(file_identity::kind_of_file kind, std::uint64_t volume, std::uint64_t low,
                       std::uint64_t high) {
    return {kind, low != 0 || high != 0, volume, {low, high}};
}

} // namespace

file_identity identity_from_file_id(file_identity::kind_of_file kind, std::uint64_t volume,
                                    const std::uint8_t (&id)[16]) {
    return identity(kind, volume, little_endian(id), little_endian(id + 8));
}

file_identity identity_from_file_index(file_identity::kind_of_file kind, std::uint32_t volume,
                                       std::uint32_t high, std::uint32_t low) {
    return identity(kind, volume, std::uint64_t{high} << 32 | low, 0);
}
