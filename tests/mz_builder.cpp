// Builds MZ files for the tests, and loads them the way DOS would.
#include "mz_builder.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

void put_word(bytes& b, std::size_t at, std::uint16_t value) {
    b[at] = static_cast<std::uint8_t>(value);
    b[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t word_at(const bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

bytes build_exe(const exe_layout& layout) {
    std::size_t header_size = std::size_t{layout.header_paragraphs} * 16;
    std::size_t image_at = std::max<std::size_t>(header_size, 28);
    std::size_t length = header_size + layout.image.size();
    bytes file(image_at, 0);
    file.insert(file.end(), layout.image.begin(), layout.image.end());
    file.insert(file.end(), layout.trailing.begin(), layout.trailing.end());
    std::size_t table_end = layout.reloc_offset + 4 * layout.relocations.size();
    if (table_end > file.size()) {
        throw std::invalid_argument("relocation table runs past the end of the file");
    }

    file[0] = layout.magic[0];
    file[1] = layout.magic[1];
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
    return std::fclose(f) == 0 && written;
}

bytes pattern_bytes(std::size_t n, unsigned seed) {
    bytes b(n);
    std::uint32_t x = seed * 2654435761u + 12345;
    for (auto& byte : b) {
        x = x * 1103515245u + 12345;
        byte = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

bytes load_image(const exe_layout& layout, std::uint16_t segment) {
    bytes image = layout.image;
    for (const relocation& r : layout.relocations) {
        std::size_t at = std::size_t{r.segment} * 16 + r.offset;
        if (at + 1 < image.size()) {
            put_word(image, at, static_cast<std::uint16_t>(word_at(image, at) + segment));
        }
    }
    return image;
}
