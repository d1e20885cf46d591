// A small builder of MZ executables for the tests: header fields, relocation
// entries and image bytes in, the bytes of the file out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using bytes = std::vector<std::uint8_t>;

struct relocation {
    std::uint16_t offset;
    std::uint16_t segment;
};

struct exe_layout {
    std::uint8_t magic[2] = {'M', 'Z'};
    std::uint16_t header_paragraphs = 0x20; ///< e_cparhdr; the header area is 16 times that
    std::uint16_t cs = 0;
    std::uint16_t ip = 0;
    std::uint16_t ss = 0;
    std::uint16_t sp = 0;
    std::uint16_t minalloc = 0;
    std::uint16_t maxalloc = 0xFFFF;
    std::uint16_t csum = 0;
    std::uint16_t ovno = 0;
    std::uint16_t reloc_offset = 0x1C; ///< e_lfarlc
    std::vector<relocation> relocations;
    bytes image;    ///< the load image, behind the header area
    bytes trailing; ///< bytes in the file past the image end
    // Overrides of the fields the builder otherwise derives from the above.
    std::optional<std::uint16_t> cblp;
    std::optional<std::uint16_t> cp;
    std::optional<std::uint16_t> crlc;
};

/// The whole file: header area, image, trailing bytes.
bytes build_exe(const exe_layout& layout);

/// Writes content to path; false (with errno set) when it cannot.
bool save_bytes(const std::string& path, const bytes& content);

/// A little-endian word in a byte buffer.
void put_word(bytes& b, std::size_t at, std::uint16_t value);
std::uint16_t word_at(const bytes& b, std::size_t at);

/// n bytes of a repeatable pattern, different for each seed.
bytes pattern_bytes(std::size_t n, unsigned seed = 1);

/// The image as a loader would place it at segment: every relocated word
/// inside the image gets the segment added, entry by entry.
bytes load_image(const exe_layout& layout, std::uint16_t segment);
