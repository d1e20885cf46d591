// The conventions every run keeps: each failure prints its one line and
// ends with status 1, memory that runs out included, nothing is left half
// made, and the manual states each line as it is printed.
#include "driver.h"
#include "main_in_child.h"
#include "run_zeq.h"
#include "wrapped_calls.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

std::string text_of_manual() {
    const bytes page = read_file(ZEQ_MANUAL);
    return std::string(page.begin(), page.end());
}

// ".B text" or ".BI \"text \" name" as a reader sees it: .B joins its
// words with blanks, .BI its arguments, bold and italic in turn, without;
// quotes group an argument, and roff's escaped hyphen is a hyphen.
std::string roff_heading(const std::string& line) {
    const bool alternating = line.rfind(".BI ", 0) == 0;
    std::vector<std::string> arguments;
    std::size_t i = line.find(' ');
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        const bool quoted = line[i] == '"';
        std::size_t end = quoted ? line.find('"', i + 1) : line.find(' ', i);
        end = std::min(end, line.size());
        arguments.push_back(line.substr(i + (quoted ? 1 : 0), end - i - (quoted ? 1 : 0)));
        i = end + 1;
    }
    std::string text;
    for (const std::string& argument : arguments) {
        text += (text.empty() || alternating ? "" : " ") + argument;
    }
    for (std::size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) {
        text.erase(at, 1);
    }
    return text;
}

} // namespace

// Each block that the run asks for, refused alone: the run ends with its
// line and status 1 where the block was asked for, and nothing is left
// half made. Run as main runs it, in a child of the test.
TEST(Conventions, EveryBlockThatIsRefusedHasItsLine) {
    scratch_dir dir;
    exe_layout s = small_program();
    s.relocations = {{0x0110, 0}, {0x0120, 0}, {0x0130, 0}};
    write_file(dir / "PROG.EXE", build_exe(s));
    const std::string long_name(5000, 'L');
    const std::string no_memory = "Error: cannot allocate memory buffers\n";
    const std::string after_origin =
        names_lines("PROG.EXE", "OUT.IMG") + origin_line(0, 0x100) + no_memory;
    struct block_case {
        const char* what;
        std::string source;
        std::size_t size; // of the block refused; no other block of the run has it
        std::string report;
    };
    const block_case cases[] = {
        {"the source's name", "PROG", 9, banner() + no_memory},
        {"the destination's name", "PROG", 8, banner() + no_memory},
        {"the window and the bytes in front of the origin", "PROG", 4096 + 5, after_origin},
        {"the relocation copy", "PROG", 3 * 4 + 5, after_origin},
        // "ZEQ  : Source file =", a blank, the name and its line end.
        {"a report line longer than the report's block", long_name, 20 + 1 + 5004 + 1 + 1,
         banner() + no_memory},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t size = c.size;
        EXPECT_EQ(
            main_in_child(dir, {c.source, "OUT.IMG"}, 1, [size] { refused_block_size = size; }),
            c.report);
        EXPECT_FALSE(file_exists(dir / "OUT.IMG"));
    }
}

// Under a tight address-space limit every run that gets past the loader
// either converts or ends with the allocation line and status 1, never with
// an uncaught exception or a signal. The limits where the names, the buffers
// and the relocation copy fail move with the machine, so a range is scanned.
TEST(Conventions, MemoryLimitNeverEndsWithoutItsLine) {
    if (windows_build || emulated_build) {
        GTEST_SKIP() << "an address-space limit binds the emulator (Wine, qemu), not zeq";
    }
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers reserve far more address space than any limit here";
#endif
    const std::string name = "a-name-longer-than-any-small-string-buffer";
    exe_layout s = two_chunk_program();
    const bytes expected = image_from_entry(s, 0x1000);
    scratch_dir dir;
    write_file(dir / (name + ".EXE"), build_exe(s));
    const std::string out_of_memory = "Error: cannot allocate memory buffers\n";
    int started = 0;
    int refused = 0;
    bool converted = false;
    for (rlim_t kib = 1024; kib <= 65536 && !converted; kib += started == 0 ? 64 : 4) {
        std::filesystem::remove(dir / (name + ".BIN"));
        rlim_t limit = kib * 1024;
        run_result r =
            run_zeq({.dir = dir.path, .args = {name, "/Q"}, .input = "1000\n", .setup = [limit] {
                         rlimit l{limit, limit};
                         ::setrlimit(RLIMIT_AS, &l);
                     }});
        if (r.status == 127 && r.out.empty()) {
            continue; // the loader could not map the libraries: zeq never ran
        }
        if (started++ == 0 && kib > 1024) {
            kib -= 64; // go back and walk up the first window in small steps
            continue;
        }
        SCOPED_TRACE(kib);
        if (r.status == 0) {
            EXPECT_EQ(read_file(dir / (name + ".BIN")), expected);
            converted = true;
        } else {
            EXPECT_EQ(r.status, 1);
            ASSERT_GE(r.out.size(), out_of_memory.size());
            EXPECT_EQ(r.out.substr(r.out.size() - out_of_memory.size()), out_of_memory) << r.out;
            EXPECT_FALSE(file_exists(dir / (name + ".BIN")));
            ++refused;
        }
    }
    EXPECT_TRUE(converted);
    EXPECT_GT(refused, 0) << "no limit between the loader's and a whole run was found";
}

// The manual's MESSAGES section states every error, warning and usage text
// as the table prints it, and no other: a text reworded in one place and not
// in the other fails here. Each entry heads a .TP paragraph, as
// `.B text` or `.BI "text " name`.
TEST(Conventions, ManualStatesEveryMessageAsPrinted) {
    const std::string manual = text_of_manual();
    const std::size_t section = manual.find("\n.SH MESSAGES\n");
    ASSERT_NE(section, std::string::npos);
    const std::size_t section_end = manual.find("\n.SH ", section + 1);
    std::vector<std::string> headings;
    for (std::size_t at = manual.find("\n.TP\n", section); at < section_end;
         at = manual.find("\n.TP\n", at + 1)) {
        std::size_t start = at + 5;
        std::string line = manual.substr(start, manual.find('\n', start) - start);
        headings.push_back(roff_heading(line));
    }
    ASSERT_FALSE(headings.empty());
    auto states = [](const std::string& heading, const std::string& text) {
        return heading == text || heading.rfind(text + " ", 0) == 0;
    };
    std::vector<std::string> printed;
    for (const char* row : message_table) {
        std::string text = row;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        if (text.rfind("Error: ", 0) == 0 || text.rfind("Warning: ", 0) == 0 ||
            text.rfind("Usage: ", 0) == 0) {
            printed.push_back(text);
        }
    }
    for (const std::string& text : printed) {
        EXPECT_TRUE(std::any_of(headings.begin(), headings.end(),
                                [&](const std::string& h) { return states(h, text); }))
            << "the manual's MESSAGES do not state \"" << text << "\"";
    }
    for (const std::string& heading : headings) {
        EXPECT_TRUE(std::any_of(printed.begin(), printed.end(),
                                [&](const std::string& t) { return states(heading, t); }))
            << "the manual states \"" << heading << "\", which zeq never prints";
    }
}
