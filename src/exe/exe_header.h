// The EXE input: the MZ header and the values derived from it, the copy of the
// relocation table with the fix-up segment typed by the user, and the listing.
#pragma once

#include <cstdint>

/// The fixed 28-byte part of a DOS MZ header, decoded low byte first.
struct mz_header {
    std::uint8_t e_magic[2];  ///< signature, 'M' then 'Z'
    std::uint16_t e_cblp;     ///< bytes used in the last 512-byte page; 0 = whole page
    std::uint16_t e_cp;       ///< 512-byte pages of the file image, header included
    std::uint16_t e_crlc;     ///< relocation entries
    std::uint16_t e_cparhdr;  ///< header size in 16-byte paragraphs
    std::uint16_t e_minalloc; ///< extra paragraphs needed
    std::uint16_t e_maxalloc; ///< extra paragraphs wanted
    std::uint16_t e_ss;       ///< initial SS, relative to the load image
    std::uint16_t e_sp;       ///< initial SP
    std::uint16_t e_csum;     ///< checksum
    std::uint16_t e_ip;       ///< initial IP
    std::uint16_t e_cs;       ///< initial CS, relative to the load image
    std::uint16_t e_lfarlc;   ///< file offset of the relocation table
    std::uint16_t e_ovno;     ///< overlay number; 0 for the resident part
};

constexpr std::uint16_t exe_header_size = 28;

// ---- Program-wide state set by the header step ----

extern mz_header exe_header;         ///< the source's header as read
extern std::uint16_t reloc_count;    ///< relocation entries, below 16384
extern std::uint16_t reloc_bytes;    ///< 4 * reloc_count
extern std::uint16_t origin_offset;  ///< file offset of the code origin
extern std::uint32_t origin_address; ///< code origin in the load image, negative ones wrapped
extern std::uint32_t image_size;     ///< file image length by the header
extern std::uint32_t bin_size;       ///< bytes from the code origin to the image end

// ---- Program-wide state set by the fix-up segment entry ----

extern std::uint8_t* reloc_copy;    ///< the relocation entries; null while there are none
extern std::uint8_t* reloc_end;     ///< one past the last entry
extern std::uint8_t* reloc_cursor;  ///< first entry, once the copy is done
extern std::uint16_t fixup_segment; ///< the value added to every relocated word

// ---- Header arithmetic (pure) ----

mz_header decode_exe_header(const std::uint8_t* raw);
/// e_cs:e_ip as a signed offset from the start of the load image, modulo 2^20:
/// a segment such as FFF0 lies in front of the image.
std::int32_t code_origin_in_image(std::uint16_t cs, std::uint16_t ip);
/// The true file offset of the code origin, which may lie outside 28..65535.
std::int32_t code_origin_file_offset(std::uint16_t cparhdr, std::uint16_t cs, std::uint16_t ip);
/// e_cp * 512 less the unused part of the last page, modulo 2^32.
std::uint32_t image_size_of(std::uint16_t cblp, std::uint16_t cp);
/// True when the unused part of the last page is larger than the whole image.
bool image_size_wraps(std::uint16_t cblp, std::uint16_t cp);

/// Up to four hex digits after leading spaces; anything else ends the number.
std::uint16_t parse_hex_word(const char* text);

// ---- Steps of the run ----

void read_exe_header();
void prepare_fixups();
void list_header();
