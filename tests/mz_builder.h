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

/// The program most tests convert: a 1 KiB load image of patterned bytes
/// behind a 512-byte header, its entry at 0000:0100, no relocations.
exe_layout small_program();

/// Two chunks of image behind a 64-byte header, entry at 0000:0010, with
/// relocations in both chunks and one word split between them.
exe_layout two_chunk_program();
/// One relocated word, 1234h, at image position 0x10 of a 0x40-byte image
/// behind a 512-byte header, entry at 0000:0000.
exe_layout one_relocation();

/// An MZ file as DOS loads it, worked out from the file's bytes alone and
/// independently of zeq's code: the load image placed at segment, with the
/// segment added, entry by entry, to every relocated word inside it.
struct dos_load {
    bytes image;          ///< the whole load image, relocated
    std::uint16_t cs, ip; ///< the entry point, relative to the load image
    std::uint32_t entry;  ///< the entry point's offset in the load image
    /// The image from the entry point on: what zeq writes.
    bytes from_entry() const;
};
dos_load load_like_dos(const bytes& file, std::uint16_t segment);

/// The layout's whole load image as DOS would load it at segment.
bytes load_image(const exe_layout& layout, std::uint16_t segment);
/// The layout's image from its entry point on, loaded at segment.
bytes image_from_entry(const exe_layout& layout, std::uint16_t segment = 0);
