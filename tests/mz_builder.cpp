// Builds MZ files for the tests, and loads them the way DOS would.
#include "mz_builder.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

// Turns an exe_layout into the bytes of an MZ file and works out, from such bytes alone, what a
// DOS loader would make of them. build_exe writes the fields and the relocation table through
// put_word; load_like_dos reads them back and relocates the image, and load_image and
// image_from_entry chain the two to give tests their expected results. put_word and word_at index
// without a check, so at + 1 must lie inside the buffer; build_exe and load_like_dos test their
// table positions first.
void put_word(bytes& b, std::size_t at, std::uint16_t value) {
    b[at] = static_cast<std::uint8_t>(value);
    b[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The low byte comes first: 34h, 12h reads as 1234h.
std::uint16_t word_at(const bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

bytes build_exe(const exe_layout& layout) {
    std::size_t header_size = std::size_t{layout.header_paragraphs} * 16;
    // The fixed fields fill bytes 0 to 27, so the buffer gets at least 28 bytes in front of the
    // image even for a header of 0 or 1 paragraphs.
    std::size_t image_at = std::max<std::size_t>(header_size, 28);
    // Trailing bytes are left out, so the derived size fields end the image in front of them.
    std::size_t length = header_size + layout.image.size();
    bytes file(image_at, 0);
    file.insert(file.end(), layout.image.begin(), layout.image.end());
    file.insert(file.end(), layout.trailing.begin(), layout.trailing.end());
    // Summed as size_t, so a table at FFF0h with 8 entries ends at 10010h and does not wrap. The
    // check must precede the put_word calls below. An offset past the file end throws even without
    // entries.
    std::size_t table_end = layout.reloc_offset + 4 * layout.relocations.size();
    if (table_end > file.size()) {
        throw std::invalid_argument("relocation table runs past the end of the file");
    }

    file[0] = layout.magic[0];
    file[1] = layout.magic[1];
    // A full last page is stored as 0: 600h bytes give e_cblp 0 and e_cp 3, while 40h bytes give
    // 40h and 1. An override replaces the derived value as it stands.
    put_word(file, 2, layout.cblp.value_or(static_cast<std::uint16_t>(length % 512)));
    put_word(file, 4, layout.cp.value_or(static_cast<std::uint16_t>((length + 511) / 512)));
    put_word(file, 6, layout.crlc.value_or(static_cast<std::uint16_t>(layout.relocations.size())));
    put_word(file, 8, layout.header_paragraphs);
    put_word(file, 10, layout.minalloc);
    put_word(file, 12, layout.maxalloc);
    put_word(file, 14, layout.ss);
    put_word(file, 16, layout.sp);
    put_word(file, 18, layout.csum);
    put_word(file, 20, layout.ip);
    put_word(file, 22, layout.cs);
    put_word(file, 24, layout.reloc_offset);
    put_word(file, 26, layout.ovno);
    // The table is written last: a test may lay it over image bytes on purpose.
    for (std::size_t i = 0; i < layout.relocations.size(); ++i) {
        put_word(file, layout.reloc_offset + 4 * i, layout.relocations[i].offset);
        put_word(file, layout.reloc_offset + 4 * i + 2, layout.relocations[i].segment);
    }
    return file;
}

bool save_bytes(const std::string& path, const bytes& content) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    // An empty vector may have no storage at all: fwrite must not see its null.
    bool written =
        content.empty() || std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // fclose comes first so that the file is closed even after a short write; it also flushes, so
    // its own failure counts as a failed save.
    return std::fclose(f) == 0 && written;
}

bytes pattern_bytes(std::size_t n, unsigned seed) {
    bytes b(n);
    std::uint32_t x = seed * 2654435761u + 12345;
    for (auto& byte : b) {
        // Unsigned arithmetic wraps modulo 2^32, which keeps the pattern the same on each run. The
        // byte comes from bits 16 to 23 because the low bits of such a generator repeat after
        // short periods.
        x = x * 1103515245u + 12345;
        byte = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

exe_layout small_program() {
    exe_layout s;
    s.ip = 0x100;
    s.image = pattern_bytes(0x400);
    return s;
}

exe_layout two_chunk_program() {
    exe_layout s;
    s.header_paragraphs = 4;
    s.ip = 0x10;
    s.image = pattern_bytes(2300);
    // Counted from the entry at 10h, the word at 080Fh begins at output byte 2047 and so straddles
    // 2048. 0081:0000 is position 810h and shares a byte with it, so the order of the entries can
    // matter. 08FEh (2302) lies past the 2300 image bytes, and load_like_dos skips it.
    s.relocations = {{0x0010, 0}, {0x080F, 0}, {0x0000, 0x0081}, {0x08FE, 0}, {0x0005, 0x0001}};
    return s;
}

exe_layout one_relocation() {
    exe_layout s;
    s.image = pattern_bytes(0x40);
    // A known word in place of pattern bytes makes the result easy to predict: loaded at segment
    // 1000h it becomes 2234h.
    s.image[0x10] = 0x34;
    s.image[0x11] = 0x12;
    s.relocations = {{0x0010, 0x0000}};
    return s;
}

dos_load load_like_dos(const bytes& file, std::uint16_t segment) {
    // Unlike word_at, this reads as 0 where the file has ended, so a short file or a table running
    // past the end causes no access outside the buffer.
    auto word = [&](std::size_t at) -> std::uint16_t {
        return at + 1 < file.size() ? static_cast<std::uint16_t>(file[at] | file[at + 1] << 8) : 0;
    };
    std::size_t pages = word(4), last = word(2), entries = word(6), table = word(24);
    // With 3 pages and 50h bytes in the last, the size is 600h - 1B0h = 450h. The file's length
    // caps it, and the next line caps the header in turn, so the range copied below is never
    // reversed.
    std::size_t size = std::min(pages * 512 - (last != 0 ? 512 - last : 0), file.size());
    std::size_t start = std::min(std::size_t{word(8)} * 16, size);
    dos_load load{bytes(file.begin() + start, file.begin() + size), word(22), word(20), 0};
    // Real-mode addresses wrap at 1 MiB: FFF0:0100 is the load image's first byte.
    load.entry = (std::uint32_t{load.cs} * 16 + load.ip) & 0xFFFFF;
    for (std::size_t i = 0; i < entries; ++i) {
        std::size_t at = std::size_t{word(table + 4 * i + 2)} * 16 + word(table + 4 * i);
        // Both bytes must be inside the image: in 40h bytes the last position relocated is 3Eh.
        // The sum is cut to 16 bits, and an entry listed twice adds the segment twice.
        if (at + 1 < load.image.size()) {
            put_word(load.image, at, static_cast<std::uint16_t>(word_at(load.image, at) + segment));
        }
    }
    return load;
}

bytes dos_load::from_entry() const {
    // An entry at or past the image end gives an empty result.
    return entry < image.size() ? bytes(image.begin() + entry, image.end()) : bytes{};
}

bytes load_image(const exe_layout& layout, std::uint16_t segment) {
    return load_like_dos(build_exe(layout), segment).image;
}

// At the default segment 0 relocation adds nothing, so the result is the file's own image bytes
// from the entry on.
bytes image_from_entry(const exe_layout& layout, std::uint16_t segment) {
    return load_like_dos(build_exe(layout), segment).from_entry();
}
