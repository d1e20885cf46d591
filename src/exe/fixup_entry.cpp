// The relocation table, copied out of the bytes in front of the code origin,
// and the fix-up segment that the user types at the prompt.
#include "exe_header.h"

#include "driver.h"
#include "platform.h"

#include <cstdlib>

std::uint8_t* reloc_copy = nullptr;
std::uint8_t* reloc_end = nullptr;
std::uint8_t* reloc_cursor = nullptr;
std::uint16_t fixup_segment = 0;

namespace {

// The line typed at the prompt.
char fixup_line[80] = {};
constexpr int fixup_line_limit = 78;
constexpr int parse_limit = 80;

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

void check_table_in_gap() {
    // The table is taken from the bytes read in front of the code origin;
    // a table anywhere else would be copied from bytes the source never held.
    std::uint32_t table_end = std::uint32_t{exe_header.e_lfarlc} + reloc_bytes;
    if (exe_header.e_lfarlc < exe_header_size || table_end > origin_offset) {
        fail_with_name(reloc_table_outside, source_name);
    }
}

void copy_relocation_table() {
    reloc_copy = static_cast<std::uint8_t*>(std::malloc(std::size_t{reloc_bytes} + spare_bytes));
    if (reloc_copy == nullptr) {
        fail_alone(cannot_allocate);
    }
    reloc_end = reloc_copy + reloc_bytes;
    reloc_cursor = reloc_copy;
    const std::uint8_t* table = work_buffer + (exe_header.e_lfarlc - exe_header_size);
    for (std::uint16_t i = 0; i < reloc_bytes; ++i) {
        *reloc_cursor++ = table[i];
    }
}

[[noreturn]] void fail_reading_the_line() {
    print_report("\n"); // ends the prompt's line
    fail_with_name(cannot_read, standard_input_name);
}

// From a pipe or a file, byte by byte, so that nothing behind the line is
// taken from standard input: a script may feed the next command from the
// same stream. The end of the input ends the line; a failed read is refused,
// not taken as an empty line, since it would convert for segment 0 without a
// word said.
void read_streamed_line() {
    int stored = 0;
    while (stored < fixup_line_limit) {
        std::uint8_t c = 0;
        std::int32_t got = read_some(standard_input, &c, 1);
        if (got < 0) {
            fail_reading_the_line();
        }
        if (got == 0) {
            break; // end of input: parse what has come
        }
        fixup_line[stored++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    fixup_line[stored] = '\0';
}

// A terminal hands over what was typed a line at a time, once the line has
// ended: with Enter, or with Ctrl-D after typed text, which gives the text
// without a line end. A read takes the line up to the block's size and the
// next read goes on in it, so a read that stops short has reached the line's
// end. The line is read to its end however long it is, so that nothing typed
// at the prompt is left for the shell to run as a command, and its first
// bytes are kept as from a stream. The block is larger than a Linux
// terminal's longest line (4096 bytes, its line end included): a line ended
// by Ctrl-D right at a block's end would look like one that goes on. A
// Windows console keeps its lines whole, each ended by CR LF, and hands a
// longer one over in several blocks.
void read_typed_line() {
    std::uint8_t typed[8192] = {};
    int stored = 0;
    bool ended_without_line_end = false; // what the last bytes read said
    for (;;) {
        std::int32_t got = read_some(standard_input, typed, sizeof typed);
        if (got < 0) {
            fail_reading_the_line();
        }
        for (std::int32_t i = 0; i < got && stored < fixup_line_limit; ++i) {
            fixup_line[stored++] = static_cast<char>(typed[i]);
        }
        if (got > 0) {
            ended_without_line_end = typed[got - 1] != '\n';
        }
        if (got < std::int32_t{sizeof typed} || !ended_without_line_end) {
            break;
        }
    }
    fixup_line[stored] = '\0';
    if (ended_without_line_end) {
        // Ctrl-D showed no line end for the typed text: the echo gets a line
        // of its own, as after Enter.
        print_report("\n");
    }
}

void read_fixup_line() {
    if (is_terminal(standard_input)) {
        read_typed_line();
    } else {
        read_streamed_line();
    }
}

} // namespace

std::uint16_t parse_hex_word(const char* text) {
    std::uint16_t value = 0;
    int digits = 0;
    bool started = false;
    for (int looked = 0; looked < parse_limit; ++looked) {
        int digit = hex_digit_value(text[looked]);
        if (digit >= 0) {
            started = true;
            if (++digits == 5) {
                break;
            }
            value = static_cast<std::uint16_t>(value * 16 + digit);
        } else if (started || text[looked] != ' ') {
            break;
        }
    }
    return value;
}

void prepare_fixups() {
    if (reloc_count == 0) {
        return;
    }
    check_table_in_gap();
    copy_relocation_table();
    print_report("%s ", message_table[fixup_prompt]);
    flush_report(); // the user answers on the same line
    read_fixup_line();
    fixup_segment = parse_hex_word(fixup_line);
    print_report("%X\n", static_cast<unsigned>(fixup_segment));
    reloc_cursor = reloc_copy;
}
