// Writes the benchmark's executables into the folder named on the command line:
//   largest.exe      the largest image a header can describe, no relocations
//   plain64k.exe     a 64 KiB image, no relocations
//   some64k.exe      a 64 KiB image with 300 relocations, as a real ROM has
//   reloc64k.exe     a 64 KiB image with 16376 relocations, the most whose
//                    table fits in front of a code origin below 64 KiB
//   reloclargest.exe the largest image with those 16376 relocations
#include "mz_builder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t most_relocations = 16376;

// The table runs from offset 28 to 65532; the header ends at 65520 and the
// code origin, 12 bytes into the load image, at 65532.
exe_layout with_most_relocations(std::size_t image_size) {
    exe_layout s;
    s.header_paragraphs = 0x0FFF;
    s.ip = 0x000C;
    s.image = pattern_bytes(image_size, 3);
    // Spread over the image, as far as segment:offset reaches (about 1 MiB).
    std::size_t reach = image_size - 2 < 0x10FFEF ? image_size - 2 : 0x10FFEF;
    for (std::size_t i = 0; i < most_relocations; ++i) {
        std::size_t at = 0x0C + (reach - 0x0C) * i / most_relocations;
        std::uint16_t segment = static_cast<std::uint16_t>(at >> 4 > 0xFFFF ? 0xFFFF : at >> 4);
        s.relocations.push_back(
            {static_cast<std::uint16_t>(at - std::size_t{segment} * 16), segment});
    }
    return s;
}

// The table right behind the header, the code origin right behind the table.
exe_layout with_some_relocations(std::size_t count) {
    exe_layout s;
    s.header_paragraphs = static_cast<std::uint16_t>((28 + 4 * count + 15) / 16);
    s.image = pattern_bytes(0x10000, 4);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = 2 + (0x10000 - 4) * i / count;
        s.relocations.push_back(
            {static_cast<std::uint16_t>(at & 0x0F), static_cast<std::uint16_t>(at >> 4)});
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_inputs DIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    bool ok = true;
    const std::size_t largest_file = std::size_t{0xFFFF} * 512;

    exe_layout largest;
    largest.header_paragraphs = 2;
    largest.image = pattern_bytes(largest_file - 32, 1);
    ok &= save_bytes(dir + "/largest.exe", build_exe(largest));

    exe_layout plain64k;
    plain64k.header_paragraphs = 2;
    plain64k.image = pattern_bytes(0x10000, 2);
    ok &= save_bytes(dir + "/plain64k.exe", build_exe(plain64k));

    ok &= save_bytes(dir + "/some64k.exe", build_exe(with_some_relocations(300)));
    ok &= save_bytes(dir + "/reloc64k.exe", build_exe(with_most_relocations(0x0C + 0x10000)));
    ok &= save_bytes(dir + "/reloclargest.exe",
                     build_exe(with_most_relocations(largest_file - 0xFFF0)));
    if (!ok) {
        std::perror(dir.c_str());
        return 1;
    }
    return 0;
}
