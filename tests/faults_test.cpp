// Bad input and failing files: every refusal prints its one line and ends
// with status 1, nothing crashes, and no file a refused run touches is lost.
#include "driver.h"
#include "main_in_child.h"
#include "run_zeq.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The test binary is linked with malloc and calloc wrapped, so that one
// block of a given size can be refused, as when memory runs out just there.
namespace {
std::size_t refused_block_size = 0; // 0: every block is given
} // namespace

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t count, std::size_t size);

extern "C" void* __wrap_malloc(std::size_t size) {
    if (refused_block_size != 0 && size == refused_block_size) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(size);
}

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (refused_block_size != 0 && count * size == refused_block_size) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_calloc(count, size);
}

namespace {

const std::string kept_text = "an older PROG.BIN that must survive";
const bytes kept(kept_text.begin(), kept_text.end());

// A mount namespace of its own, with / private and an empty /dev: 0 once all
// three are made, else the step that failed. System calls only.
int enter_sandbox() {
    if (::unshare(CLONE_NEWNS) != 0) {
        return 1;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return 2;
    }
    if (::mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
        return 3;
    }
    return 0;
}

// What keeps this root from making the sandbox, or "" when it can.
std::string sandbox_missing() {
    pid_t probe = ::fork();
    if (probe == 0) {
        ::_exit(enter_sandbox());
    }
    int status = 0;
    if (probe < 0 || ::waitpid(probe, &status, 0) != probe || !WIFEXITED(status)) {
        return "the sandbox probe could not run";
    }
    switch (WEXITSTATUS(status)) {
    case 0:
        return "";
    case 1:
        return "no private mount namespace here (unshare needs root)";
    case 2:
        return "/ cannot be made private here (no mount point, as in a plain chroot)";
    default:
        return "no tmpfs can be mounted on /dev here";
    }
}

bytes with_header_word(bytes file, int at, std::uint16_t value) {
    put_word(file, at, value);
    return file;
}

} // namespace

// Every refusal that comes before the destination is created prints its one
// line after the name lines, ends with status 1, and leaves an existing
// destination and the source exactly as they were.
TEST(Refusals, LeaveEveryFileAsItWas) {
    const bytes good = build_exe(small_program());
    exe_layout stack_and_count = small_program();
    stack_and_count.crlc = 0x4000;
    stack_and_count.ss = 1;
    exe_layout bad_magic_and_count = stack_and_count;
    bad_magic_and_count.magic[0] = 'Z';
    bad_magic_and_count.magic[1] = 'M';
    exe_layout negative_origin = small_program();
    negative_origin.header_paragraphs = 0x10;
    negative_origin.cs = 0xFFF0;
    negative_origin.ip = 0;
    exe_layout table_outside = small_program();
    table_outside.relocations = {{0x0200, 0}};
    table_outside.reloc_offset = 0x0300;

    enum source_kind { file, missing, directory };
    struct refusal {
        const char* what;
        bytes source;
        std::string lines; // behind the name lines
        source_kind kind = file;
    };
    const std::string origin = "ZEQ  : Code origin = 0000:0100 \n";
    const std::string id = "Error: invalid EXE ID found in PROG.EXE\n";
    const std::string count = "Error: relocation table length longer than 16kbyte\n";
    const std::string stack = "Error: stack segment specified in PROG.EXE\n";
    const std::string inside = "Error: code origin inside the header of PROG.EXE\n";
    const std::string beyond = "Error: code origin beyond 64kbyte in PROG.EXE\n";
    const std::string past_end = "Error: code origin beyond the image end of PROG.EXE\n";
    const std::string eof = "Error: unexpected end of file in PROG.EXE\n";
    const refusal cases[] = {
        {"no source", {}, "Error: cannot open PROG.EXE\n", missing},
        // Windows will not open a folder as a file at all.
        {"source is a directory",
         {},
         windows_build ? "Error: cannot open PROG.EXE\n" : "Error: cannot read PROG.EXE\n",
         directory},
        {"empty file", {}, id},
        {"one byte", {'M'}, id},
        {"Z then M", with_header_word(good, 0, 'Z' | 'M' << 8), id},
        {"lower-case signature", with_header_word(good, 0, 'm' | 'z' << 8), id},
        {"16384 relocations", with_header_word(good, 6, 0x4000), count},
        {"16383 relocations, more than the bytes in front of the origin hold",
         with_header_word(good, 6, 0x3FFF),
         origin + "Error: relocation table outside the header of PROG.EXE\n"},
        {"count and stack both wrong", build_exe(stack_and_count), count},
        {"signature and count both wrong", build_exe(bad_magic_and_count), id},
        {"SS set", with_header_word(good, 14, 0x0001), stack},
        {"SP set, SS clear", with_header_word(good, 16, 0xFFFE), stack},
        {"signature alone, rest zero", {'M', 'Z'}, inside},
        {"27 bytes: missing fields read as zero", bytes(good.begin(), good.begin() + 27), eof},
        {"origin in the header", with_header_word(with_header_word(good, 8, 1), 20, 0), inside},
        {"FFF0:0000 in front of a 256-byte header", build_exe(negative_origin), inside},
        {"origin at 64 KiB", with_header_word(with_header_word(good, 22, 0x0FE0), 20, 0), beyond},
        {"origin far out", with_header_word(good, 22, 0x7000), beyond},
        {"image size below zero", with_header_word(with_header_word(good, 4, 0), 2, 1), past_end},
        {"origin past the image end", with_header_word(good, 20, 0x0401), past_end},
        {"source shorter than its image", bytes(good.begin(), good.end() - 1), eof},
        {"header says one page more", with_header_word(good, 4, 4), eof},
        {"relocation table behind the origin", build_exe(table_outside),
         origin + "Error: relocation table outside the header of PROG.EXE\n"},
        // Its end, FFF0h + 8 entries, lies past 64 KiB: held in 16 bits it
        // would wrap to 0010h and seem to fit.
        {"relocation table running past 64 KiB",
         with_header_word(with_header_word(good, 6, 8), 24, 0xFFF0),
         origin + "Error: relocation table outside the header of PROG.EXE\n"},
    };
    scratch_dir dir;
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir / "PROG.EXE");
        if (c.kind == file) {
            write_file(dir / "PROG.EXE", c.source);
        } else if (c.kind == directory) {
            ASSERT_EQ(::mkdir((dir / "PROG.EXE").c_str(), 0700), 0);
        }
        write_file(dir / "PROG.BIN", kept);
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}, .input = "1000\n"});
        EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + c.lines);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "PROG.BIN"), kept);
        if (c.kind == file) {
            EXPECT_EQ(read_file(dir / "PROG.EXE"), c.source);
        }
    }
}

// A destination that fails while it is written: the run says so with one
// line and status 1, and the destination holds only what this run wrote.
TEST(Faults, DestinationThatCannotBeWritten) {
    exe_layout s = two_chunk_program();
    s.image = pattern_bytes(0x30000); // more than a pipe holds
    const bytes expected = image_from_entry(s, 0x1000);
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    ASSERT_EQ(::symlink("/dev/full", (dir / "FULL.BIN").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "DIR.BIN").c_str(), 0700), 0);
    write_file(dir / "LIMIT.BIN", pattern_bytes(9000, 5));

    struct fault_case {
        std::string dest;
        std::string line;
        std::size_t kept = 0; // image bytes the destination holds afterwards
        rlim_t file_size_limit = RLIM_INFINITY;
        bool reader_quits = false; // a FIFO whose reader takes kept bytes and goes
    };
    const fault_case cases[] = {
        {"FULL.BIN", "Error: cannot write FULL.BIN\n"},
        {"DIR.BIN", "Error: cannot open DIR.BIN\n"},
        {"nowhere/OUT.BIN", "Error: cannot open nowhere/OUT.BIN\n"},
        {"LIMIT.BIN", "Error: cannot write LIMIT.BIN\n", 194000, 194000}, // inside the last write
        {"FIFO.BIN", "Error: cannot write FIFO.BIN\n", 100, RLIM_INFINITY, true},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.dest);
        if (windows_build && (c.file_size_limit != RLIM_INFINITY || c.reader_quits)) {
            // A Unix resource limit would stop Wine itself, and a Unix FIFO
            // is no Windows pipe: Wine never sees its reader go.
            continue;
        }
        rlim_t limit = c.file_size_limit;
        run_result r = run_zeq({.dir = dir.path,
                                .args = {"PROG", c.dest, "/Q"},
                                .input = "1000\n",
                                .dest_pipe = c.reader_quits ? c.dest : "",
                                .dest_pipe_takes = c.kept,
                                .setup = [limit] {
                                    rlimit l{limit, limit};
                                    ::setrlimit(RLIMIT_FSIZE, &l);
                                }});
        if (c.reader_quits) {
            EXPECT_EQ(r.from_pipe, bytes(expected.begin(), expected.begin() + c.kept));
        } else if (c.kept != 0) {
            EXPECT_EQ(read_file(dir / c.dest), bytes(expected.begin(), expected.begin() + c.kept));
        }
        EXPECT_EQ(r.out, names_lines("PROG.EXE", c.dest) +
                             "Warning: exceeds 64kbyte in the size of PROG.EXE\n" +
                             "ZEQ  : Code origin = 0000:0010 \n" +
                             "ZEQ  : Start segment for fix-ups = 1000\n" + c.line);
        EXPECT_EQ(r.status, 1);
    }
}

// A new destination on a disk that is already full: created, then refused
// at its first write like any write that fails, also on Windows, where the
// new, empty file must not be emptied again before it is written.
TEST(Faults, NewDestinationOnAFullDisk) {
    scratch_dir dir;
    const std::string disk = dir / "FULL";
    ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
    if (::mount("zeq-full", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        SKIP_UNLESS_PROJECT_CI(std::string("no small tmpfs can be mounted here (it needs root): ") +
                               std::strerror(errno));
    }
    struct unmounted_at_end {
        std::string path;
        ~unmounted_at_end() { ::umount2(path.c_str(), MNT_DETACH); }
    } mounted{disk};
    int filler = ::open((disk + "/FILLER").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const bytes block(4096, 0xF0);
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
    write_file(dir / "PROG.EXE", build_exe(small_program()));

    run_result r = run_zeq({.dir = dir.path, .args = {"PROG", "FULL/OUT.BIN", "/Q"}});
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "FULL/OUT.BIN") +
                         "ZEQ  : Code origin = 0000:0100 \n"
                         "Error: cannot write FULL/OUT.BIN\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_exists(disk + "/OUT.BIN"));
    EXPECT_EQ(read_file(disk + "/OUT.BIN"), bytes{});
}

// The report is only a report: a reader that quits, a full device or a file
// size limit that stops it cannot stop the conversion or change its status.
TEST(Faults, ReportThatCannotBeWrittenCostsNothing) {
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
    enum report_fault { reader_quit, device_full, size_limit };
    for (report_fault fault : {reader_quit, device_full, size_limit}) {
        SCOPED_TRACE(fault);
        if (windows_build && fault == size_limit) {
            continue; // a Unix resource limit: under Wine it stops Wine itself
        }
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

// Cut the source at every length: never a crash, one error line and status 1
// for every length short of the image end, a correct image from there on.
TEST(Faults, SourceCutAtEveryLength) {
    const exe_layout s = two_chunk_program();
    bytes file = build_exe(s);
    const bytes expected = image_from_entry(s, 0x1000);
    file.resize(file.size() + 16, 0xEE); // bytes past the image end are never read
    const std::size_t image_end = file.size() - 16;

    constexpr unsigned workers = 8;
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            scratch_dir dir;
            // Each worker stops at the first failure, of any worker.
            for (std::size_t length = w; length <= file.size() && !testing::Test::HasFailure();
                 length += workers) {
                bytes cut(file.begin(), file.begin() + length);
                write_file(dir / "PROG.EXE", cut);
                std::filesystem::remove(dir / "PROG.BIN");
                run_result r =
                    run_zeq({.dir = dir.path, .args = {"PROG", "/Q"}, .input = "1000\n"});
                if (length < image_end) {
                    EXPECT_EQ(r.status, 1) << length;
                    std::size_t last_line = r.out.rfind('\n', r.out.size() - 2) + 1;
                    EXPECT_EQ(r.out.compare(last_line, 7, "Error: "), 0) << length << r.out;
                    EXPECT_EQ(r.out.find("Error: "), last_line) << length << r.out;
                    EXPECT_FALSE(file_exists(dir / "PROG.BIN")) << length;
                } else {
                    EXPECT_EQ(r.status, 0) << length << r.out;
                    EXPECT_EQ(read_file(dir / "PROG.BIN"), expected) << length;
                }
                EXPECT_EQ(read_file(dir / "PROG.EXE"), cut);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

// With the standard streams closed by the caller (on Windows: every standard
// handle invalid), the report lines must not end up in the destination,
// which would otherwise be opened while descriptor 1 is free; standard input,
// filled from the null device, reads as empty: segment 0.
TEST(Faults, ClosedStandardOutputLeavesTheImageClean) {
    scratch_dir dir;
    exe_layout plain = small_program();
    exe_layout relocated = small_program();
    relocated.relocations = {{0x0110, 0x0000}};
    for (const exe_layout& s : {plain, relocated}) {
        SCOPED_TRACE(s.relocations.size());
        write_file(dir / "PROG.EXE", build_exe(s));
        // Wine needs its own descriptors: there the handles are made invalid instead.
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}, .without_streams = true});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s));
    }
}

// Each block that the run asks for, refused alone: the run ends with its
// line and status 1 where the block was asked for, and nothing is left
// half made. Run as main runs it, in a child of the test.
TEST(Faults, EveryBlockThatIsRefusedHasItsLine) {
    scratch_dir dir;
    exe_layout s = small_program();
    s.relocations = {{0x0110, 0}, {0x0120, 0}, {0x0130, 0}};
    write_file(dir / "PROG.EXE", build_exe(s));
    const std::string long_name(5000, 'L');
    const std::string no_memory = "Error: cannot allocate memory buffers\n";
    const std::string after_origin =
        names_lines("PROG.EXE", "OUT.IMG") + "ZEQ  : Code origin = 0000:0100 \n" + no_memory;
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

// A report whose reader is gone before zeq starts, as in "zeq P | true" when
// true has already ended: the first line already meets a broken pipe, and
// the conversion still runs to its end.
TEST(Faults, ReportWhoseReaderIsGoneBeforeTheStart) {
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

// Under a tight address-space limit every run that gets past the loader
// either converts or ends with the allocation line and status 1, never with
// an uncaught exception or a signal. The limits where the names, the buffers
// and the relocation copy fail move with the machine, so a range is scanned.
TEST(Faults, MemoryLimitNeverEndsWithoutItsLine) {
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

// A sandbox with the standard streams closed and no null device to fill them
// with: the run ends with status 1 before it opens any file, since the source
// would otherwise be read as standard input or the report written into the
// destination. With standard output still open, the reason is shown; with it
// closed too, nothing shows, and standard error, left open, stays empty.
TEST(Faults, StandardStreamsThatCannotBeFilled) {
    if (windows_build) {
        GTEST_SKIP() << "under Wine a Unix descriptor closed before the start is no closed "
                        "Windows handle: Wine hands it the next file it opens";
    }
    scratch_dir dir;
    exe_layout s = two_chunk_program();
    write_file(dir / "PROG.EXE", build_exe(s));
    // The whole sandbox is tried in a probe first: a private mount namespace
    // needs root, and making / private needs / to be a mount point, which it
    // is not in a plain chroot. Nothing mounted there reaches the host, since
    // /dev is mounted over only once / is private.
    const std::string missing = sandbox_missing();
    if (!missing.empty()) {
        SKIP_UNLESS_PROJECT_CI(missing);
    }
    for (bool report_open : {true, false}) {
        SCOPED_TRACE(report_open);
        run_result r = run_zeq({.dir = dir.path,
                                .args = {"PROG", "/Q"},
                                .setup =
                                    [report_open] {
                                        if (enter_sandbox() != 0) {
                                            ::_exit(125);
                                        }
                                        if (!report_open) {
                                            ::close(1);
                                        }
                                    },
                                .setup_moves_report = !report_open});
        EXPECT_EQ(r.status, 1);
        if (report_open) { // closed, it can show nothing
            EXPECT_EQ(r.out, banner() + "Error: cannot open /dev/null\n");
        }
        EXPECT_FALSE(file_exists(dir / "PROG.BIN"));
    }
}

// A caller may hand over standard output as a pipe in non-blocking mode (a
// runner sharing its pipe, a terminal another program left so) and read it
// only later: every line still arrives, the last one the error where there
// is one, and the pipe keeps the mode its owner gave it.
TEST(Faults, NonBlockingReportReadLate) {
    exe_layout s;
    s.header_paragraphs = 0x200; // room for the table
    s.image = pattern_bytes(300000);
    for (std::uint16_t i = 0; i < 1900; ++i) {
        s.relocations.push_back({static_cast<std::uint16_t>(i % 1000 * 2), 0}); // 100 KB of trace
    }
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    ASSERT_EQ(::symlink("/dev/full", (dir / "FULL.BIN").c_str()), 0);
    struct late_case {
        const char* dest;
        int status;
        const char* last_line;
    };
    const late_case cases[] = {
        {"PROG.BIN", 0, "ZEQ  : Offset = 00706 : Segment value = "},
        {"FULL.BIN", 1, "Error: cannot write FULL.BIN\n"},
    };
    for (const late_case& c : cases) {
        SCOPED_TRACE(c.dest);
        const run_result whole =
            run_zeq({.dir = dir.path, .args = {"PROG", c.dest}, .input = "1000\n"});
        ASSERT_GT(whole.out.size(), 100000u); // more than a pipe holds
        const std::string last = whole.out.substr(whole.out.rfind('\n', whole.out.size() - 2) + 1);
        EXPECT_EQ(last.substr(0, std::strlen(c.last_line)), c.last_line);
        EXPECT_EQ(whole.status, c.status);
        std::filesystem::remove(dir / "PROG.BIN");
        run_result r = run_zeq({.dir = dir.path,
                                .args = {"PROG", c.dest},
                                .input = "1000\n",
                                .late_report_reader = std::chrono::milliseconds(1000)});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, whole.out);
        EXPECT_TRUE(r.report_pipe_nonblocking);
        if (c.status == 0) {
            EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s, 0x1000));
        }
    }
    // A line longer than the report's block and than the pipe holds arrives
    // whole, in as many pieces as the reader makes room for.
    const std::string name(5000, 'n');
    run_result r = run_zeq(
        {.dir = dir.path, .args = {name}, .late_report_reader = std::chrono::milliseconds(1000)});
    EXPECT_EQ(r.out,
              names_lines(name + ".EXE", name + ".BIN") + "Error: cannot open " + name + ".EXE\n");
    EXPECT_EQ(r.status, 1);
}
