// Every text the tool prints, the two forms in which a text is printed, and
// the driver's lines made of them: the banner and the BIN file size.
#include "driver.h"
#include "exe/exe_header.h"
#include "run_steps.h"

#include <array>
#include <iterator>

namespace {

// Pairs a text with its name, so the rows can stand in any order: the id, not the position, picks
// the slot in message_table. The print functions look texts up there, and the two fail functions
// print and then end the run through fatal_exit.
struct message_row {
    message id;
    const char* text;
};

// Each text beside the name it is printed by.
constexpr message_row rows[] = {
    {banner_credit, "ZEQTOOL Utility V" ZEQ_VERSION " by the ZEQ developers\n"},
    {banner_notice, "BRELLIX Internal Use Only (03/27/93)\n\n"},
    {code_origin_text, "ZEQ  : Code origin ="},
    {usage_text, "Usage: ZEQ source [dest] [/Q] \n"},
    {cannot_open, "Error: cannot open"},
    {cannot_read, "Error: cannot read"},
    {invalid_exe_id, "Error: invalid EXE ID found in"},
    {reloc_table_too_long, "Error: relocation table length longer than 16kbyte"},
    {stack_specified, "Error: stack segment specified in"},
    {cannot_allocate, "Error: cannot allocate memory buffers"},
    {cannot_write, "Error: cannot write"},
    {pointer_broken, "Error: allocation pointer broken"},
    {size_warning, "Warning: exceeds 64kbyte in the size of"},
    {source_file_text, "ZEQ  : Source file ="},
    {dest_file_text, "ZEQ  : Dest.  file ="},
    {bin_size_text, "ZEQ  : BIN file size ="},
    {fixup_prompt, "ZEQ  : Start segment for fix-ups ="},
    {offset_text, "ZEQ  : Offset ="},
    {segment_value_text, " : Segment value ="},
    {origin_inside_header, "Error: code origin inside the header of"},
    {origin_beyond_64k, "Error: code origin beyond 64kbyte in"},
    {origin_beyond_image_end, "Error: code origin beyond the image end of"},
    {unexpected_end_of_file, "Error: unexpected end of file in"},
    {same_file_as_source, "Error: destination is the same file as"},
    {reloc_table_outside, "Error: relocation table outside the header of"},
    {cannot_tell_files_apart, "Error: cannot tell whether it is safe to empty"},
};

// The texts indexed by their names; a name without its row, or with two,
// leaves a hole that stops the build.
constexpr std::array<const char*, message_count> texts_by_name() {
    // Value-initialised to null, which marks a name that has no row yet.
    std::array<const char*, message_count> texts{};
    for (const message_row& row : rows) {
        // A second row for a name sets its slot back to null, but a third would fill it again.
        texts[row.id] = texts[row.id] == nullptr ? row.text : nullptr;
    }
    return texts;
}

constexpr bool every_name_has_one_text(const std::array<const char*, message_count>& texts) {
    for (const char* text : texts) {
        if (text == nullptr) {
            return false;
        }
    }
    // The row count catches what the null test misses: three rows for one name leave a text in its
    // slot, but make the total too large.
    return std::size(rows) == message_count;
}

} // namespace

const std::array<const char*, message_count> message_table = texts_by_name();
const char* const standard_input_name = "standard input";
const char* const standard_output_name = "standard output";
static_assert(every_name_has_one_text(texts_by_name()), "every message needs exactly one row");

void print_banner() {
    print_report("%s", message_table[banner_credit]);
    print_report("%s", message_table[banner_notice]);
}

// Printed before the copy unless quiet.
void print_bin_size() {
    unsigned long size = bin_size;
    print_report("%s %05lX(%06lu)\n\n", message_table[bin_size_text], size, size);
}

// A failed print ends the run through fail_alone, which prints no name and ignores the result of
// its own print, so the failure cannot loop.
void print_with_name(message text, const char* name) {
    if (!print_report("%s %s\n", message_table[text], name)) {
        fail_alone(cannot_allocate); // a name too long for the report's block, and no memory
    }
}

void print_alone(message text) {
    print_report("%s\n", message_table[text]);
}

// Does not return, and callers rely on that: refuse_destination_in_use has no break after its
// failing cases. The print comes first because fatal_exit frees source_name and dest_name, either
// of which may be the name given here.
void fail_with_name(message text, const char* name) {
    print_with_name(text, name);
    fatal_exit(1);
}

// For failures that have no file to name; it ends the run with status 1 as well.
void fail_alone(message text) {
    print_alone(text);
    fatal_exit(1);
}
