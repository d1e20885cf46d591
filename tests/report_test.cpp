// The report: the header listing byte for byte and its place in the output,
// the report on a terminal, and a report that cannot be written or is read
// late, which never costs the image.
#include "main_in_child.h"
#include "run_scenarios.h"
#include "wrapped_calls.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// The report as a terminal shows it: each line end as CR LF.
std::string on_screen(const std::string& report) {
    std::string screen;
    for (char c : report) {
        screen += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return screen;
}

const std::string kept_text = "an older PROG.BIN that must survive";
const bytes kept(kept_text.begin(), kept_text.end());
} // namespace

TEST(HeaderListing, BothFormatsAndItsPlace) {
    exe_layout s;
    s.header_paragraphs = 0x0002;
    s.ip = 0x0004;
    s.minalloc = 0x0000;
    s.maxalloc = 0xFFFF;
    s.csum = 0x00AB;
    s.ovno = 0x0001;
    s.image = pattern_bytes(0x20);
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}});
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + origin_line(0, 0x4) +
                         "\n"
                         "  4D : EXE file first ID\n"
                         "  5A : EXE file second ID\n"
                         "0040 : EXE file size(bytes in the last page)\n"
                         "0001 : EXE file size(including header, unit by a page)\n"
                         "   0 : Relocation table entries\n"
                         "   2 : Header size(unit by a paragraph)\n"
                         "   0 : Minimum memory allocation\n"
                         "FFFF : Maximum memory allocation\n"
                         "0000 : Initial SS register\n"
                         "0000 : Initial SP register\n"
                         "  AB : No carried check sum\n"
                         "0004 : Initial IP register\n"
                         "0000 : Initial CS register\n"
                         "001C : Relocation table offset\n"
                         "   1 : Overlay value(resident area if zero)\n"
                         "\n"
                         "ZEQ  : BIN file size = 0001C(000028)\n"
                         "\n");
    EXPECT_EQ(r.status, 0);
}

// Each word of this header has two different bytes, unlike its neighbours,
// so a field taken from the wrong offset shows; only SS and SP must be 0.
TEST(HeaderListing, EveryFieldFromItsOwnOffset) {
    exe_layout s;
    s.header_paragraphs = 0x0E1F;
    s.cs = 0x0102;
    s.ip = 0x0304;
    s.minalloc = 0x5B4A;
    s.maxalloc = 0x7C6D;
    s.csum = 0x9E8F;
    s.ovno = 0xA1B0;
    s.reloc_offset = 0x0C1D;
    s.relocations.assign(0x0201, {0x0000, 0x0000}); // all in front of the code origin
    s.image = pattern_bytes(7987);                  // a file of 0x80 whole pages and 0x123 bytes
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}, .input = "1000\n"});
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + origin_line(0x102, 0x304) +
                         segment_prompt + "1000\n" +
                         "\n"
                         "  4D : EXE file first ID\n"
                         "  5A : EXE file second ID\n"
                         "0123 : EXE file size(bytes in the last page)\n"
                         "0081 : EXE file size(including header, unit by a page)\n"
                         " 201 : Relocation table entries\n"
                         " E1F : Header size(unit by a paragraph)\n"
                         "5B4A : Minimum memory allocation\n"
                         "7C6D : Maximum memory allocation\n"
                         "0000 : Initial SS register\n"
                         "0000 : Initial SP register\n"
                         "9E8F : No carried check sum\n"
                         "0304 : Initial IP register\n"
                         "0102 : Initial CS register\n"
                         "0C1D : Relocation table offset\n"
                         "A1B0 : Overlay value(resident area if zero)\n"
                         "\n"
                         "ZEQ  : BIN file size = 00C0F(003087)\n"
                         "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s));
}

TEST(HeaderListing, FollowsTheEchoedSegment) {
    exe_layout s;
    s.cs = 0xFFFF;
    s.ip = 0x0010;
    s.image = pattern_bytes(0x40);
    s.relocations = {{0x0002, 0x0000}};
    s.csum = 0xFFFF;
    bytes file = build_exe(s);
    scratch_dir dir;
    write_file(dir / "PROG.EXE", file);
    run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}, .input = "1\n"});
    std::string head = names_lines("PROG.EXE", "PROG.BIN") + origin_line(0xFFFF, 0x10) +
                       segment_prompt + "1\n\n  4D : EXE file first ID\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_NE(r.out.find("FFFF : No carried check sum\n"), std::string::npos);
    EXPECT_NE(r.out.find("FFFF : Initial CS register\n"), std::string::npos);
    EXPECT_EQ(r.status, 0);
}

// With standard output a terminal and standard input a pipe or a file, the
// report still shows line by line: the banner and the names are on the
// screen while zeq waits for its source, long before the prompt.
TEST(Report, ShowsOnATerminalWhateverStandardInputIs) {
    SKIP_WITHOUT_A_SCREEN_APART();
    scratch_dir dir;
    const exe_layout s = one_relocation();
    run_result r = run_on_screen_fed(
        {.dir = dir.path, .args = {"SLOW.EXE", "OUT.BIN", "/Q"}, .input = "1000\n"},
        {"SLOW.EXE", build_exe(s), "ZEQ  : Dest.  file = OUT.BIN\r\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, on_screen(names_lines("SLOW.EXE", "OUT.BIN") + origin_line(0, 0) +
                               segment_prompt + "1000\n"));
    EXPECT_EQ(read_file(dir / "OUT.BIN"), image_from_entry(s, 0x1000));
}

// The report's block fills and is written out many times over a long trace:
// a line that finds no room left, but fits the emptied block, goes into it
// and takes no memory of its own, which could run out. Each trace line is
// printed in pieces of 21, 27 and 5 bytes; a block of any of those sizes,
// with its end, refused, changes nothing.
TEST(Report, LinesThatFitTheBlockTakeNoMemoryOfTheirOwn) {
    exe_layout s;
    s.header_paragraphs = 0x200; // room for the table
    s.image = pattern_bytes(0x2000);
    for (std::uint16_t i = 0; i < 500; ++i) {
        s.relocations.push_back({static_cast<std::uint16_t>(i * 4), 0}); // 26 KB of trace
    }
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    const std::string whole = main_in_child(dir, {"PROG"}, 0);
    ASSERT_GT(whole.size(), 20000u);
    for (std::size_t size : {5 + 1, 21 + 1, 27 + 1}) {
        SCOPED_TRACE(size);
        ::unlink((dir / "PROG.BIN").c_str());
        EXPECT_EQ(main_in_child(dir, {"PROG"}, 0, [size] { refuse_blocks_of(size); }), whole);
        EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s));
    }
}

#if ZEQ_WINDOWS_BUILD // a console is Windows' own: elsewhere the test is not there at all
// A character device that is no console, as a serial or a printer port on
// Windows, takes the report as bytes: only a console takes its UTF-16 text.
// Under Wine the null device is such a device; zeq-faults.exe, whose calls
// are counted, shows what zeq.exe wrote to it and how.
TEST(Report, AsBytesToACharacterDeviceThatIsNoConsole) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(small_program()));
    run_result r = run_with_faults({.dir = dir.path,
                                    .args = {"PROG", "/Q"},
                                    .setup = [] { ::dup2(::open("/dev/null", O_WRONLY), 1); },
                                    .setup_moves_report = true},
                                   "", dir / "counts");
    EXPECT_EQ(r.status, 0);
    const std::string counts = text_of_file(dir / "counts");
    EXPECT_NE(counts.find("\nWriteConsoleW 0\n"), std::string::npos) << counts;
    // The report's writes, to descriptor 1, are among the C run-time's.
    const std::size_t writes = counts.find("\n_write ");
    ASSERT_NE(writes, std::string::npos) << counts;
    const std::string line = counts.substr(writes + 1, counts.find('\n', writes + 1) - writes - 1);
    EXPECT_NE((line + " ").find(" 1 "), std::string::npos) << line;
}
#endif

namespace {

enum report_fault { reader_quit, device_full, size_limit };

// The report is only a report: a reader that quits, a full device or a file
// size limit that stops it cannot stop the conversion or change its status.
void check_report_faults(const std::vector<report_fault>& faults) {
    exe_layout s;
    s.header_paragraphs = 0x200; // room for the table
    s.image = pattern_bytes(0x2000);
    for (std::uint16_t i = 0; i < 2000; ++i) {
        s.relocations.push_back({static_cast<std::uint16_t>(i * 4), 0}); // 105 KB of trace
    }
    const bytes expected = load_image(s, 0x1000);
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    const std::string full_report =
        run_zeq({.dir = dir.path, .args = {"PROG"}, .input = "1000\n"}).out;
    ASSERT_GT(full_report.size(), 100000u);

    // The report as zeq writes it, with the line ends of zeq.exe.
    std::string raw_report;
    for (char c : full_report) {
        raw_report += windows_build && c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    for (report_fault fault : faults) {
        SCOPED_TRACE(fault);
        write_file(dir / "PROG.BIN", kept);
        // A reader that takes the first 1000 bytes and quits; the other end is
        // zeq's standard output, and the test's copy of it closes once zeq runs.
        int report_pipe[2] = {-1, -1};
        std::string taken;
        std::thread reader;
        if (fault == reader_quit) {
            ASSERT_EQ(::pipe2(report_pipe, O_CLOEXEC), 0);
            reader = std::thread([&taken, from = report_pipe[0]] {
                char buffer[1000];
                while (taken.size() < sizeof buffer) {
                    pollfd ready{from, POLLIN, 0};
                    if (::poll(&ready, 1, 10000) != 1) {
                        break; // zeq never wrote: the comparison below says so
                    }
                    ssize_t got = ::read(from, buffer, sizeof buffer - taken.size());
                    if (got <= 0) {
                        break;
                    }
                    taken.append(buffer, static_cast<std::size_t>(got));
                }
                ::close(from);
            });
        }
        const int report_end = report_pipe[1];
        run_result r = run_zeq({.dir = dir.path,
                                .args = {"PROG"},
                                .input = "1000\n",
                                .setup =
                                    [fault, report_end] {
                                        if (fault == reader_quit) {
                                            ::dup2(report_end, 1);
                                        } else if (fault == device_full) {
                                            ::dup2(::open("/dev/full", O_WRONLY), 1);
                                        } else {
                                            rlimit l{0x8000, 0x8000};      // the image fits, the
                                            ::setrlimit(RLIMIT_FSIZE, &l); // report does not
                                        }
                                    },
                                .setup_moves_report = fault != size_limit});
        if (fault == reader_quit) {
            ::close(report_end);
            reader.join();
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir / "PROG.BIN"), expected);
        // What reached the report's reader, where there is one, is its beginning.
        if (fault == reader_quit) {
            EXPECT_EQ(taken, raw_report.substr(0, 1000));
        } else if (fault == size_limit) {
            EXPECT_EQ(r.out, full_report.substr(0, 0x8000));
        }
    }
}

} // namespace

TEST(Report, ThatCannotBeWrittenCostsNothing) {
    check_report_faults({reader_quit, device_full});
}

TEST(Report, PastAFileSizeLimitCostsNothing) {
    if (windows_build) {
        GTEST_SKIP() << "a Unix resource limit: under Wine it stops Wine itself";
    }
    check_report_faults({size_limit});
}

// A report whose reader is gone before zeq starts, as in "zeq P | true" when
// true has already ended: the first line already meets a broken pipe, and
// the conversion still runs to its end.
TEST(Report, WhoseReaderIsGoneBeforeTheStart) {
    scratch_dir dir;
    exe_layout s = small_program();
    write_file(dir / "PROG.EXE", build_exe(s));
    run_result r = run_zeq({.dir = dir.path,
                            .args = {"PROG"},
                            .setup =
                                [] {
                                    int ends[2];
                                    if (::pipe(ends) == 0) {
                                        ::close(ends[0]);
                                        ::dup2(ends[1], 1);
                                    }
                                },
                            .setup_moves_report = true});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s));
}

// A caller may hand over standard output as a pipe in non-blocking mode (a
// runner sharing its pipe, a terminal another program left so) and read it
// only later: every line still arrives, the last one the error where there
// is one, and the pipe keeps the mode its owner gave it.
TEST(Report, NonBlockingReadLate) {
    exe_layout s;
    s.header_paragraphs = 0x200; // room for the table
    s.image = pattern_bytes(300000);
    for (std::uint16_t i = 0; i < 1900; ++i) {
        s.relocations.push_back({static_cast<std::uint16_t>(i % 1000 * 2), 0}); // 100 KB of trace
    }
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    ASSERT_EQ(::symlink("/dev/full", (dir / "FULL.BIN").c_str()), 0);
    // The report written out: every relocation in the first window, each
    // traced as its word is fixed up (a word fixed twice shows its first
    // value plus 1000 the second time), then the size line; into /dev/full
    // the window's write fails after its trace.
    std::string listing = names_lines("PROG.EXE", "DEST") +
                          "Warning: exceeds 64kbyte in the size of PROG.EXE\n" + origin_line(0, 0) +
                          segment_prompt + "1000\n" +
                          "\n"
                          "  4D : EXE file first ID\n"
                          "  5A : EXE file second ID\n"
                          "01E0 : EXE file size(bytes in the last page)\n"
                          "025A : EXE file size(including header, unit by a page)\n"
                          " 76C : Relocation table entries\n"
                          " 200 : Header size(unit by a paragraph)\n"
                          "   0 : Minimum memory allocation\n"
                          "FFFF : Maximum memory allocation\n"
                          "0000 : Initial SS register\n"
                          "0000 : Initial SP register\n"
                          "   0 : No carried check sum\n"
                          "0000 : Initial IP register\n"
                          "0000 : Initial CS register\n"
                          "001C : Relocation table offset\n"
                          "   0 : Overlay value(resident area if zero)\n"
                          "\n"
                          "ZEQ  : BIN file size = 493E0(300000)\n"
                          "\n";
    std::string trace;
    bytes image = s.image;
    for (const auto& r : s.relocations) {
        const unsigned at = r.offset;
        const unsigned old = image[at] | unsigned(image[at + 1]) << 8;
        const unsigned fixed = (old + 0x1000) & 0xFFFF;
        image[at] = static_cast<std::uint8_t>(fixed);
        image[at + 1] = static_cast<std::uint8_t>(fixed >> 8);
        char line[64];
        std::snprintf(line, sizeof line, "ZEQ  : Offset = %05X : Segment value = %04X -> %04X\n",
                      at, old, fixed);
        trace += line;
    }
    struct late_case {
        const char* dest;
        int status;
        std::string report;
    };
    const late_case cases[] = {
        {"PROG.BIN", 0, listing + trace},
        {"FULL.BIN", 1, listing + trace + "Error: cannot write FULL.BIN\n"},
    };
    for (const late_case& c : cases) {
        SCOPED_TRACE(c.dest);
        const std::string report = std::string(c.report).replace(c.report.find("DEST"), 4, c.dest);
        const run_result whole =
            run_zeq({.dir = dir.path, .args = {"PROG", c.dest}, .input = "1000\n"});
        ASSERT_GT(whole.out.size(), 100000u); // more than a pipe holds
        EXPECT_EQ(whole.out, report);
        EXPECT_EQ(whole.status, c.status);
        std::filesystem::remove(dir / "PROG.BIN");
        bool left_nonblocking = false;
        run_result r =
            run_with_late_reader({.dir = dir.path, .args = {"PROG", c.dest}, .input = "1000\n"},
                                 std::chrono::milliseconds(1000), left_nonblocking);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, report);
        EXPECT_TRUE(left_nonblocking);
        if (c.status == 0) {
            EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s, 0x1000));
        }
    }
    // A line longer than the report's block and than the pipe holds arrives
    // whole, in as many pieces as the reader makes room for.
    const std::string name(5000, 'n');
    bool left_nonblocking = false;
    run_result r = run_with_late_reader({.dir = dir.path, .args = {name}},
                                        std::chrono::milliseconds(1000), left_nonblocking);
    EXPECT_EQ(r.out,
              names_lines(name + ".EXE", name + ".BIN") + "Error: cannot open " + name + ".EXE\n");
    EXPECT_EQ(r.status, 1);
}
