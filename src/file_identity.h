// What tells one file from another, links and other spellings of a name
// included, on every system alike; the platform tells it for a handle or a
// name (platform.h). The arithmetic from Windows's numbers is portable, in
// file_identity.cpp, so that it is tested anywhere.
#pragma once

#include <cstdint>

/// A file is one of three kinds, and its identity is known only when the
/// system told both numbers.
struct file_identity {
    /// device: a character device; other: anything else, also a file that
    /// is missing or cannot be examined.
    enum kind_of_file { regular, device, other } kind;
    bool known;             ///< volume and index were told
    std::uint64_t volume;   ///< the device or volume that holds the file; 0 when not told
    std::uint64_t index[2]; ///< the file's number on that volume (128 bits on Windows)
};

/// The identity from what Windows tells of a file: the 128-bit id on its
/// volume (FILE_ID_INFO), its bytes low first, or, where only the older
/// query answers, the 64-bit index in its two halves. An id of 0 is no id;
/// one of all ones (FILE_INVALID_FILE_ID) is an id that cannot be
/// established, no id either.
file_identity identity_from_file_id(file_identity::kind_of_file kind, std::uint64_t volume,
                                    const std::uint8_t (&id)[16]);
file_identity identity_from_file_index(file_identity::kind_of_file kind, std::uint32_t volume,
                                       std::uint32_t high, std::uint32_t low);
