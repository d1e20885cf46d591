// The conventions every run keeps: each failure prints its one line and
// ends with status 1, memory that runs out included, and nothing is left
// half made.
#include "main_in_child.h"
#include "run_zeq.h"
#include "wrapped_calls.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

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
