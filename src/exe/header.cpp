// Reading and checking the MZ header, and the code origin and sizes derived
// from it. The checks run in a fixed order, so only the first failing one speaks.
#include "exe_header.h"

#include "driver.h"
#include "platform.h"

#include <cstdio>

mz_header exe_header{};
std::uint16_t reloc_count = 0;
std::uint16_t reloc_bytes = 0;
std::uint16_t origin_offset = 0;
std::uint32_t origin_address = 0;
std::uint32_t image_size = 0;
std::uint32_t bin_size = 0;

namespace {

constexpr std::uint16_t max_reloc_count = 0x4000;
constexpr std::uint32_t page_size = 512;

} // namespace

mz_header decode_exe_header(const std::uint8_t* raw) {
    mz_header h{};
    h.e_magic[0] = raw[0];
    h.e_magic[1] = raw[1];
    h.e_cblp = word_at(raw + 2);
    h.e_cp = word_at(raw + 4);
    h.e_crlc = word_at(raw + 6);
    h.e_cparhdr = word_at(raw + 8);
    h.e_minalloc = word_at(raw + 10);
    h.e_maxalloc = word_at(raw + 12);
    h.e_ss = word_at(raw + 14);
    h.e_sp = word_at(raw + 16);
    h.e_csum = word_at(raw + 18);
    h.e_ip = word_at(raw + 20);
    h.e_cs = word_at(raw + 22);
    h.e_lfarlc = word_at(raw + 24);
    h.e_ovno = word_at(raw + 26);
    return h;
}

std::int32_t code_origin_in_image(std::uint16_t cs, std::uint16_t ip) {
    // Real-mode addresses wrap at 1 MiB; the upper half of that range is read
    // as lying in front of the load image, as the segment arithmetic does.
    std::int32_t address = static_cast<std::int32_t>((std::uint32_t{cs} * 16 + ip) & 0xFFFFF);
    return address >= 0x80000 ? address - 0x100000 : address;
}

std::int32_t code_origin_file_offset(std::uint16_t cparhdr, std::uint16_t cs, std::uint16_t ip) {
    return std::int32_t{cparhdr} * 16 + code_origin_in_image(cs, ip);
}

std::uint32_t image_size_of(std::uint16_t cblp, std::uint16_t cp) {
    std::uint32_t size = std::uint32_t{cp} * page_size;
    if (cblp != 0) {
        // e_cblp 512 is a whole page; one above 512 lies outside the format
        // and wraps the unused part to 66048 - e_cblp.
        size -= static_cast<std::uint16_t>(page_size - cblp);
    }
    return size;
}

bool image_size_wraps(std::uint16_t cblp, std::uint16_t cp) {
    return cblp != 0 &&
           static_cast<std::uint16_t>(page_size - cblp) > std::uint32_t{cp} * page_size;
}

namespace {

void check_code_origin() {
    std::int32_t offset =
        code_origin_file_offset(exe_header.e_cparhdr, exe_header.e_cs, exe_header.e_ip);
    if (offset < exe_header_size) {
        fail_with_name(origin_inside_header, source_name);
    }
    if (offset > 0xFFFF) {
        fail_with_name(origin_beyond_64k, source_name);
    }
    origin_offset = static_cast<std::uint16_t>(offset);
    origin_address =
        static_cast<std::uint32_t>(code_origin_in_image(exe_header.e_cs, exe_header.e_ip));
}

void check_image_end() {
    image_size = image_size_of(exe_header.e_cblp, exe_header.e_cp);
    bin_size = image_size - origin_offset;
    if (image_size_wraps(exe_header.e_cblp, exe_header.e_cp) || origin_offset > image_size) {
        fail_with_name(origin_beyond_image_end, source_name);
    }
    // A regular file can be measured now; a pipe is caught by the reads, and
    // so is a file whose size says 0, which tells nothing: the kernel's own
    // files in /proc say so and hold bytes, and a file that is truly empty
    // was refused before, holding no MZ.
    std::int64_t size = regular_file_size(source_handle);
    if (size > 0 && size < std::int64_t{image_size}) {
        fail_with_name(unexpected_end_of_file, source_name);
    }
}

} // namespace

void read_exe_header() {
    // A file shorter than the header leaves the missing bytes at zero.
    std::uint8_t raw[exe_header_size] = {};
    read_or_fail(source_handle, source_name, raw, exe_header_size);
    exe_header = decode_exe_header(raw);

    if (exe_header.e_magic[0] != 'M' || exe_header.e_magic[1] != 'Z') {
        fail_with_name(invalid_exe_id, source_name);
    }
    if (exe_header.e_crlc >= max_reloc_count) {
        fail_alone(reloc_table_too_long);
    }
    reloc_count = exe_header.e_crlc;
    reloc_bytes = static_cast<std::uint16_t>(reloc_count * 4);
    if (exe_header.e_ss != 0 || exe_header.e_sp != 0) {
        fail_with_name(stack_specified, source_name);
    }
    check_code_origin();
    check_image_end();

    if (bin_size > 0xFFFF) {
        print_with_name(size_warning, source_name);
    }
    print_report("%s %04X:%04X \n", message_table[code_origin_text], exe_header.e_cs,
                 exe_header.e_ip);
}
