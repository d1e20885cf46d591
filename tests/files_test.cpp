// The files around a run: the source, the destination (one that is the
// source under another name is refused, a created one gets the user's usual
// mode, one that fails is reported) and the standard streams beside them.
#include "destination_verdict.h"
#include "driver.h"
#include "generalized_utf8.h"
#include "main_in_child.h"
#include "run_scenarios.h"
#include "run_steps.h"
#include "wrapped_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the driver's file steps in a child of the test, as a run would after
// its source PROG.EXE in dir is opened, with the destination dest there:
// steps makes one of the wrapped calls fail. Returns what the run printed;
// it must end with status.
std::string file_steps_in_child(const scratch_dir& dir, const std::string& dest, int status,
                                const std::function<void()>& steps) {
    return steps_in_child(dir, status, [&] {
        source_name = ::strdup("PROG.EXE");
        dest_name = ::strdup((dir / dest).c_str());
        follow_plan(""); // the opens are watched from here: this one is the source
        source_handle = ::open((dir / "PROG.EXE").c_str(), O_RDONLY);
        steps();
    });
}

std::string failed_file_steps(const scratch_dir& dir, const std::string& dest,
                              const std::function<void()>& steps) {
    return file_steps_in_child(dir, dest, 1, steps);
}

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

} // namespace

TEST(Destination, VerdictOnWhatCanBeTold) {
    using id = file_identity;
    const id regular_a{id::regular, true, 7, {1, 0}};
    const id regular_a_again{id::regular, true, 7, {1, 0}};
    const id regular_b{id::regular, true, 7, {2, 0}};
    const id regular_unknown{id::regular, false, 0, {0, 0}};
    const id volume_untold{id::regular, true, 0, {1, 0}}; // as Wine tells inherited handles
    const id other_volume{id::regular, true, 8, {1, 0}};
    const id volume_one{id::regular, true, 1, {1, 0}};
    const id upper_half_differs{id::regular, true, 7, {1, 1}}; // as ReFS numbers its files
    const id missing{id::other, false, 0, {0, 0}};             // a name that leads nowhere
    const id pipe{id::other, false, 0, {0, 0}};
    const id terminal{id::device, true, 5, {1, 0}};
    struct verdict_case {
        const char* what;
        id dest, source, report;
        destination_verdict verdict;
        destination_holds held = destination_holds::bytes;
    };
    const verdict_case cases[] = {
        {"another file", regular_b, regular_a, pipe, destination_verdict::may_write},
        {"a missing file", missing, regular_a, pipe, destination_verdict::may_write},
        {"the source", regular_a_again, regular_a, pipe, destination_verdict::is_the_source},
        {"the source, its volume untold", volume_untold, regular_a, pipe,
         destination_verdict::is_the_source},
        {"same index, other volume", other_volume, regular_a, pipe, destination_verdict::may_write},
        {"same index, on volume 1, as memfd files are (device 0:1)", volume_one, regular_a, pipe,
         destination_verdict::may_write},
        {"same index, the source on volume 1", regular_a, volume_one, pipe,
         destination_verdict::may_write},
        {"same lower half of a 128-bit id", upper_half_differs, regular_a, pipe,
         destination_verdict::may_write},
        {"the report", regular_b, regular_a, regular_b, destination_verdict::is_the_report},
        {"a terminal as report and destination", terminal, regular_a, terminal,
         destination_verdict::may_write},
        {"a file that tells nothing", regular_unknown, regular_a, pipe,
         destination_verdict::cannot_tell},
        {"a source that tells nothing", regular_b, regular_unknown, pipe,
         destination_verdict::cannot_tell},
        {"a report file that tells nothing", regular_b, regular_a, regular_unknown,
         destination_verdict::cannot_tell},
        {"a pipe that tells nothing", pipe, regular_a, pipe, destination_verdict::may_write},
        {"an empty file, the source telling nothing", regular_b, regular_unknown, pipe,
         destination_verdict::may_write, destination_holds::nothing},
        {"an empty file that tells nothing, the report a file", regular_unknown, regular_a,
         regular_b, destination_verdict::cannot_tell, destination_holds::nothing},
        // Created by this run, it is neither of the files open before it.
        {"a file created now that tells nothing, the report a file that tells nothing",
         regular_unknown, regular_a, regular_unknown, destination_verdict::may_write,
         destination_holds::nothing_created_now},
        {"a file created now, the source telling nothing", regular_b, regular_unknown, pipe,
         destination_verdict::may_write, destination_holds::nothing_created_now},
    };
    for (const verdict_case& c : cases) {
        EXPECT_EQ(judge_destination(c.dest, c.source, c.report, c.held), c.verdict) << c.what;
    }
}

// What Windows tells of a file, read into its identity: the 128-bit id whole,
// low byte first, and the older query's index with its high half on top.
// Two files on ReFS may differ only in the id's last byte; two on NTFS only
// in the index's high half. An id or index of 0 is none, and one of all ones
// cannot be established: neither tells a file.
TEST(Destination, IdentityFromWhatWindowsTells) {
    const std::uint8_t id[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
    std::uint8_t last_differs[16];
    std::copy(std::begin(id), std::end(id), last_differs);
    last_differs[15] ^= 0x80;
    const std::uint8_t none[16] = {};
    const file_identity full =
        identity_from_file_id(file_identity::regular, 0x1122334455667788, id);
    EXPECT_TRUE(full.known);
    EXPECT_EQ(full.kind, file_identity::regular);
    EXPECT_EQ(full.volume, 0x1122334455667788u);
    EXPECT_EQ(full.index[0], 0x0807060504030201u);
    EXPECT_EQ(full.index[1], 0x100F0E0D0C0B0A09u);
    EXPECT_FALSE(same_file(
        full, identity_from_file_id(file_identity::regular, 0x1122334455667788, last_differs)));
    EXPECT_FALSE(identity_from_file_id(file_identity::regular, 7, none).known);
    std::uint8_t ones[16];
    std::fill(std::begin(ones), std::end(ones), 0xFF);
    EXPECT_FALSE(identity_from_file_id(file_identity::regular, 7, ones).known);
    for (int half : {0, 8}) {
        std::uint8_t half_ones[16];
        std::copy(std::begin(ones), std::end(ones), half_ones);
        half_ones[half] = 0xFE;
        EXPECT_TRUE(identity_from_file_id(file_identity::regular, 7, half_ones).known) << half;
    }

    const file_identity index =
        identity_from_file_index(file_identity::device, 0xCAFE, 0x00000001, 0x00000002);
    EXPECT_TRUE(index.known);
    EXPECT_EQ(index.kind, file_identity::device);
    EXPECT_EQ(index.volume, 0xCAFEu);
    EXPECT_EQ(index.index[0], 0x0000000100000002u);
    EXPECT_EQ(index.index[1], 0u);
    EXPECT_FALSE(same_file(index, identity_from_file_index(file_identity::device, 0xCAFE, 2, 1)));
    EXPECT_FALSE(same_file(index, identity_from_file_index(file_identity::device, 0xCAFE, 0, 2)));
    EXPECT_FALSE(identity_from_file_index(file_identity::regular, 7, 0, 0).known);
    EXPECT_FALSE(identity_from_file_index(file_identity::regular, 7, 0xFFFFFFFF, 0xFFFFFFFF).known);
    EXPECT_TRUE(identity_from_file_index(file_identity::regular, 7, 0xFFFFFFFF, 0xFFFFFFFE).known);
    EXPECT_TRUE(identity_from_file_index(file_identity::regular, 7, 0xFFFFFFFE, 0xFFFFFFFF).known);
}

// A Windows name as bytes: UTF-8 for every character, one to four bytes, a
// surrogate pair as the one character it makes; a lone surrogate, high or
// low, anywhere, as UTF-8's rule would give it, three bytes that no valid
// UTF-8 holds.
TEST(Names, GeneralizedUtf8OfWindowsNames) {
    struct {
        std::vector<wchar_t> units;
        std::string bytes;
    } const cases[] = {
        {{}, ""},
        {{L'P', L'.', L'E'}, "P.E"},
        {{0x7F, 0x80}, "\x7F\xC2\x80"},
        {{0x7FF, 0x800}, "\xDF\xBF\xE0\xA0\x80"},
        {{0xD7FF, 0xE000, 0xFFFF}, "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
        {{0xD800, 0xDC00}, "\xF0\x90\x80\x80"},
        {{0xD83D, 0xDE00, L'X'}, "\xF0\x9F\x98\x80X"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {{0xD800, L'X'}, "\xED\xA0\x80X"},
        {{L'X', 0xDBFF}, "X\xED\xAF\xBF"},
        {{0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80"},
        {{0xDBFF, 0xE000}, "\xED\xAF\xBF\xEE\x80\x80"},
        {{0xDBFF, 0xD7FF}, "\xED\xAF\xBF\xED\x9F\xBF"},
        {{0xDFFF, 0xDFFF}, "\xED\xBF\xBF\xED\xBF\xBF"},
        {{0xDC00, 0xDFFF}, "\xED\xB0\x80\xED\xBF\xBF"},
        {{0xD7FF, 0xDC00}, "\xED\x9F\xBF\xED\xB0\x80"},
        {{0xD800, 0xDBFF}, "\xED\xA0\x80\xED\xAF\xBF"},
        {{0xD800, 0xD800, 0xDC00}, "\xED\xA0\x80\xF0\x90\x80\x80"},
    };
    for (const auto& c : cases) {
        std::wstring text(c.units.begin(), c.units.end());
        char* bytes = generalized_utf8(text.c_str());
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::string(bytes), c.bytes) << testing::PrintToString(c.units);
        std::free(bytes);
    }
    // Longer than 64 Ki units: nothing of the conversion may depend on 16 bits.
    const std::wstring long_text(70000, L'n');
    char* long_bytes = generalized_utf8(long_text.c_str());
    ASSERT_NE(long_bytes, nullptr);
    EXPECT_EQ(std::string(long_bytes), std::string(70000, 'n'));
    std::free(long_bytes);
}

// A write that fails only when the destination is closed is a write that
// failed: one line and status 1, never the success it would otherwise look.
TEST(Destination, WriteThatFailsAtCloseIsReported) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(small_program()));
    EXPECT_EQ(failed_file_steps(dir, "OUT.BIN",
                                [] {
                                    follow_plan("close@dest:1:error:5");
                                    create_destination();
                                    close_destination();
                                }),
              "Error: cannot write " + dir / "OUT.BIN" + "\n");
}

// The same at the end of a whole run, as main runs it: the run ends with the
// line and status 1, not with the success the copy alone would report.
TEST(Destination, CloseThatFailsAtTheEndOfARunIsReported) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(small_program()));
    EXPECT_EQ(main_in_child(dir, {"PROG", "/Q"}, 1, [] { follow_plan("close@dest:1:error:5"); }),
              names_lines("PROG.EXE", "PROG.BIN") + origin_line(0, 0x100) +
                  "Error: cannot write PROG.BIN\n");
}

// A destination that holds nothing cannot lose anything: it is written even
// when the source tells nothing of its identity.
TEST(Destination, EmptyOneWrittenWhenTheSourceTellsNothing) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(small_program()));
    write_file(dir / "OUT.BIN", {});
    file_steps_in_child(dir, "OUT.BIN", 0, [] {
        follow_plan("fstat@source:1:always:5");
        create_destination();
        std::_Exit(dest_handle >= 0 ? 0 : 3);
    });
}

// A source whose identity cannot be read cannot be told from a destination
// that is a link to it: the destination is refused rather than emptied.
TEST(Destination, RefusedWhenTheSourceTellsNothing) {
    scratch_dir dir;
    const bytes file = build_exe(small_program());
    write_file(dir / "PROG.EXE", file);
    ASSERT_EQ(::link((dir / "PROG.EXE").c_str(), (dir / "HARD.BIN").c_str()), 0);
    EXPECT_EQ(failed_file_steps(dir, "HARD.BIN",
                                [] {
                                    follow_plan("fstat@source:1:always:5");
                                    create_destination();
                                }),
              "Error: cannot tell whether it is safe to empty " + dir / "HARD.BIN" + "\n");
    EXPECT_EQ(read_file(dir / "PROG.EXE"), file);
}

TEST(Destination, RefusesTheSourceUnderAnyName) {
    scratch_dir dir;
    const bytes file = build_exe(small_program());
    write_file(dir / "PROG.EXE", file);
    ASSERT_EQ(::link((dir / "PROG.EXE").c_str(), (dir / "HARD.BIN").c_str()), 0);
    ASSERT_EQ(::symlink("PROG.EXE", (dir / "SOFT.BIN").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("../PROG.EXE", (dir / "sub/PROG.EXE").c_str()), 0);

    struct same_case {
        std::vector<std::string> args;
        std::string source;
        std::string dest;
        std::string same_as = ""; // the source, unless given
    };
    std::vector<same_case> cases = {
        {{"PROG.EXE", "./PROG.EXE"}, "PROG.EXE", "./PROG.EXE"},
        {{"PROG.EXE", "HARD"}, "PROG.EXE", "HARD.BIN"},
        {{"PROG.EXE", "SOFT.BIN", "/Q"}, "PROG.EXE", "SOFT.BIN"},
        {{"sub/PROG.EXE", dir / "PROG.EXE"}, "sub/PROG.EXE", dir / "PROG.EXE"},
        {{"HARD.BIN"}, "HARD.BIN", "HARD.BIN"}, // the derived name is the source itself
        // The test's standard output is the file .stdout, as after "> .stdout".
        {{"PROG.EXE", ".stdout"}, "PROG.EXE", ".stdout", "standard output"},
        {{"PROG.EXE", "./.stdout", "/Q"}, "PROG.EXE", "./.stdout", "standard output"},
    };
    if (windows_build) {
        // Other spellings of one name on Windows: its case, ".\", back slashes,
        // a drive-relative name (under Wine, drive Z: is the Unix root).
        std::string windows_path = "Z:" + dir.path;
        std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
        cases.push_back({{"PROG.EXE", "prog.exe"}, "PROG.EXE", "prog.exe"});
        cases.push_back({{"PROG.EXE", ".\\PROG.EXE"}, "PROG.EXE", ".\\PROG.EXE"});
        cases.push_back({{"PROG.EXE", windows_path + "\\sub\\..\\PROG.EXE"},
                         "PROG.EXE",
                         windows_path + "\\sub\\..\\PROG.EXE"});
        cases.push_back({{"PROG.EXE", "Z:PROG.EXE"}, "PROG.EXE", "Z:PROG.EXE"});
    }
    for (const same_case& c : cases) {
        SCOPED_TRACE(c.dest);
        run_result r = run_zeq({.dir = dir.path, .args = c.args, .input = "1000\n"});
        EXPECT_EQ(r.out, names_lines(c.source, c.dest) + "Error: destination is the same file as " +
                             (c.same_as.empty() ? c.source : c.same_as) + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "PROG.EXE"), file);
    }
}

// zeq.exe asks Windows for a file that may be read and written: Wine gives
// it its server's umask, which a test cannot change, and takes the owner's
// write bit away from a read-only one, which the next run to that name
// could not open.
TEST(Destination, CreatedWithTheUsersMode) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(small_program()));
    for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
        ::unlink((dir / "PROG.BIN").c_str());
        mode_t old = ::umask(mask);
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG", "/Q"}});
        ::umask(old);
        ASSERT_EQ(r.status, 0) << r.out;
        struct stat status {};
        ASSERT_EQ(::stat((dir / "PROG.BIN").c_str(), &status), 0);
        if (windows_build) {
            EXPECT_EQ(status.st_mode & 0600, 0600u) << std::oct << status.st_mode;
            continue;
        }
        EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
    }
}

TEST(Destination, ExistingFileIsReplacedWhole) {
    scratch_dir dir;
    exe_layout s = small_program();
    write_file(dir / "PROG.EXE", build_exe(s));
    const std::size_t image_size = image_from_entry(s).size();
    // Longer than the image, so that a tail left shows; as long, one byte
    // more or less; one byte, the smallest file that must be emptied; and
    // 64 KiB, whose size is 0 in its low 16 bits.
    for (std::size_t old_size : {std::size_t{10000}, image_size + 1, image_size, image_size - 1,
                                 std::size_t{1}, std::size_t{0x10000}}) {
        SCOPED_TRACE(old_size);
        write_file(dir / "OUT.IMG", pattern_bytes(old_size, 7));
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG", "OUT.IMG", "/Q"}});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_file(dir / "OUT.IMG"), image_from_entry(s));
    }
}

// "zeq PROG.EXE >> PROG.BIN": the report goes to the file the image would, so
// the run is refused before anything is read, and the file keeps what it held.
TEST(Destination, RefusesTheFileTheReportGoesTo) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(small_program()));
    const std::string old_text = "an older PROG.BIN\n";
    write_file(dir / "PROG.BIN", bytes(old_text.begin(), old_text.end()));
    const std::string image_name = dir / "PROG.BIN";
    run_result r = run_zeq(
        {.dir = dir.path,
         .args = {"PROG"},
         .input = "1000\n",
         .setup = [&image_name] { ::dup2(::open(image_name.c_str(), O_WRONLY | O_APPEND), 1); },
         .setup_moves_report = true});
    EXPECT_EQ(r.status, 1);
    bytes kept = read_file(dir / "PROG.BIN");
    const std::string text(kept.begin(), kept.end());
    EXPECT_EQ(text.substr(0, old_text.size()), old_text);
    EXPECT_EQ(report_text(text.substr(old_text.size())),
              names_lines("PROG.EXE", "PROG.BIN") +
                  "Error: destination is the same file as standard output\n");
}

// The name is checked again when the destination is opened: a link made
// while the prompt waits for its line must not cost the source or the report.
// Once opened, the destination is judged by the file it opened, not by its
// name: a link to the source in place when zeq opens the name, and replaced
// by an ordinary file right after, cannot make it empty the source.
TEST(Destination, JudgedByTheFileOpenedNotByItsName) {
    scratch_dir dir;
    const bytes file = build_exe(small_program());
    write_file(dir / "PROG.EXE", file);
    ASSERT_EQ(::symlink("PROG.EXE", (dir / "OUT.BIN").c_str()), 0);
    const std::string report = failed_file_steps(dir, "OUT.BIN", [&] {
        follow_plan("open@dest:1:relinked");
        create_destination();
    });
    EXPECT_EQ(report, "Error: destination is the same file as PROG.EXE\n");
    EXPECT_EQ(read_file(dir / "PROG.EXE"), file);
}

TEST(Destination, RefusesALinkMadeWhileThePromptWaits) {
    exe_layout s = small_program();
    s.relocations = {{0x0110, 0}};
    scratch_dir dir;
    const bytes file = build_exe(s);
    write_file(dir / "victim.exe", file);
    struct link_case {
        const char* what;
        std::function<int()> make_link;
        std::string same_as;
    };
    const std::string victim = dir / "victim.exe";
    const std::string out = dir / "vout.bin";
    const link_case cases[] = {
        {"hard link to the source", [&] { return ::link(victim.c_str(), out.c_str()); },
         "victim.exe"},
        {"symbolic link to the source", [&] { return ::symlink("victim.exe", out.c_str()); },
         "victim.exe"},
        {"hard link to the report", [&] { return ::link((dir / ".stdout").c_str(), out.c_str()); },
         "standard output"},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(out.c_str());
        run_result r = run_answered(
            {.dir = dir.path, .args = {"victim.exe", "vout.bin", "/Q"}, .input = "1000\n"},
            {.meanwhile = [&] { EXPECT_EQ(c.make_link(), 0); }});
        EXPECT_EQ(r.out, names_lines("victim.exe", "vout.bin") + origin_line(0, 0x100) +
                             segment_prompt + "1000\n" + "Error: destination is the same file as " +
                             c.same_as + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(victim), file);
    }
}

// A device or a pipe is written, never emptied first (it cannot be).
TEST(Destination, DeviceOrPipeIsWrittenNotEmptied) {
    scratch_dir dir;
    exe_layout s = small_program();
    write_file(dir / "PROG.EXE", build_exe(s));
    run_result r = run_zeq({.dir = dir.path, .args = {"PROG", "/dev/./null", "/Q"}});
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "/dev/./null") + origin_line(0, 0x100));
    EXPECT_EQ(r.status, 0);
    if (!windows_build) {
        // The null device as the report's too: no file mixes the two, and the
        // whole image is written to it, as the copy's requests show.
        main_in_child(dir, {"PROG", "/dev/./null", "/Q"}, 0, [&] {
            ::dup2(::open("/dev/null", O_WRONLY), 1);
            record_copy_requests = true;
        });
        EXPECT_EQ(recorded_copy_requests(), "reads: 768 writes: 768");
    }

    bytes received;
    r = run_with_dest_pipe({.dir = dir.path, .args = {"PROG", "PIPE.BIN", "/Q"}}, "PIPE.BIN",
                           received);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(received, image_from_entry(s));
}

// Bytes that a text-mode file would change: a line feed would become CR LF,
// and 1Ah would end the reading. Both files are binary: every byte arrives.
TEST(Destination, LineEndAndEndOfFileBytesArriveExactly) {
    exe_layout s;
    s.ip = 0x10;
    const std::uint8_t awkward[] = {0x0A, 0x1A, 0x0D, 0x0A, 0x0D, 0x0D, 0x1A, 0x00};
    for (std::size_t i = 0; i < 5000; ++i) {
        s.image.push_back(awkward[i % sizeof awkward]);
    }
    s.relocations = {{0x0010, 0}, {0x0803, 0}, {0x0F01, 0}}; // words 1A0A, 0A0D and 1A0D
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    for (const char* line : {"0A0D\n", "0A0D\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(line)));
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG", "/Q"}, .input = line});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s, 0x0A0D));
    }
}

// A regular file whose size says 0 but which holds bytes, as the kernel's own
// files in /proc do: its size tells nothing, and it is read to its end like
// a pipe. Here a process's environment, which the test sets to the bytes of
// an executable, one string for each run of bytes between NULs.
TEST(Source, WhoseSizeTellsNothing) {
    exe_layout s = two_chunk_program();
    const bytes file = build_exe(s);
    std::vector<std::string> strings(1);
    for (std::uint8_t b : file) {
        if (b == 0) {
            strings.emplace_back();
        } else {
            strings.back() += static_cast<char>(b);
        }
    }
    std::vector<char*> environment;
    for (std::string& text : strings) {
        environment.push_back(text.data());
    }
    environment.push_back(nullptr);
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("20"), nullptr};
    pid_t holder = -1;
    ASSERT_EQ(::posix_spawn(&holder, "/bin/sleep", nullptr, nullptr, argv, environment.data()), 0);
    struct ended_at_exit {
        pid_t pid;
        ~ended_at_exit() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } ended{holder};
    // "." in the name, so that no extension is added.
    const std::string name = "/proc/./" + std::to_string(holder) + "/environ";
    struct stat status {};
    ASSERT_EQ(::stat(name.c_str(), &status), 0);
    ASSERT_EQ(status.st_size, 0) << "the kernel gives this file a size";
    // The new process's environment shows only once its start is through,
    // which may be just after posix_spawn returns.
    for (int waited = 0; waited < 200 && read_file(name).size() != file.size() + 1; ++waited) {
        ::usleep(10000);
    }
    ASSERT_EQ(read_file(name).size(), file.size() + 1); // and one NUL behind the last string
    scratch_dir dir;
    run_result r = run_zeq({.dir = dir.path, .args = {name, "OUT.BIN", "/Q"}, .input = "1000\n"});
    EXPECT_EQ(r.out,
              names_lines(name, "OUT.BIN") + origin_line(0, 0x10) + segment_prompt + "1000\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "OUT.BIN"), image_from_entry(s, 0x1000));
}

// A source larger than 4 GiB (sparse here) is measured and read like any
// other: bytes past the image end are never read. A build without 64-bit
// file offsets, as a 32-bit one would be by default, cannot even open it.
TEST(Source, LargerThanFourGibibytes) {
    scratch_dir dir;
    const exe_layout s = small_program();
    write_file(dir / "BIG.EXE", build_exe(s));
    const off_t length = (off_t{1} << 32) + 0x1000;
    if (::truncate((dir / "BIG.EXE").c_str(), length) != 0) {
        SKIP_UNLESS_PROJECT_CI("this file system holds no sparse file of 4 GiB");
    }
    run_result r = run_zeq({.dir = dir.path, .args = {"BIG", "/Q"}});
    EXPECT_EQ(r.out, names_lines("BIG.EXE", "BIG.BIN") + origin_line(0, 0x100));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "BIG.BIN"), image_from_entry(s));
}

// A destination that cannot be emptied is not written over: the rest of its
// old bytes would stay behind the image. Here a memory file sealed against
// shrinking, named through /proc.
TEST(Destination, ThatCannotBeEmptiedIsLeftAsItWas) {
    if (windows_build) {
        GTEST_SKIP() << "a sealed memory file is Linux's own";
    }
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(small_program()));
    const std::string old_text(3000, 'k'); // longer than the image
    int sealed = ::memfd_create("PROG.BIN", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    ASSERT_GE(sealed, 0);
    ASSERT_EQ(::write(sealed, old_text.data(), old_text.size()),
              static_cast<ssize_t>(old_text.size()));
    ASSERT_EQ(::fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    // "/./" so that the name has its "." and no ".BIN" is added.
    const std::string name =
        "/proc/" + std::to_string(::getpid()) + "/./fd/" + std::to_string(sealed);
    run_result r = run_zeq({.dir = dir.path, .args = {"PROG", name, "/Q"}});
    EXPECT_EQ(r.out, names_lines("PROG.EXE", name) + origin_line(0, 0x100) + "Error: cannot open " +
                         name + "\n");
    EXPECT_EQ(r.status, 1);
    std::string now(old_text.size() + 1, '\0');
    EXPECT_EQ(::pread(sealed, now.data(), now.size(), 0), static_cast<ssize_t>(old_text.size()));
    now.resize(old_text.size());
    EXPECT_EQ(now, old_text);
    ::close(sealed);
}

// A destination that cannot be opened ends the run before the listing and
// the size line: the whole report is the name lines, the origin and the error.
TEST(Destination, ThatCannotBeOpenedEndsBeforeTheListing) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(small_program()));
    run_result r = run_zeq({.dir = dir.path, .args = {"PROG", "nowhere/OUT.BIN"}});
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "nowhere/OUT.BIN") + origin_line(0, 0x100) +
                         "Error: cannot open nowhere/OUT.BIN\n");
    EXPECT_EQ(r.status, 1);
}

// Files on two file systems may carry the same number: the device tells
// them apart, and the one is converted into the other.
TEST(Destination, SameNumberOnAnotherFileSystemIsAnotherFile) {
    if (windows_build) {
        GTEST_SKIP() << "Wine gives every Unix file system under one drive the same volume serial "
                        "number, so zeq.exe takes the two for one file and refuses, the safe way";
    }
    scratch_dir dir;
    const std::string a = dir / "a", b = dir / "b";
    ASSERT_EQ(::mkdir(a.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(b.c_str(), 0700), 0);
    if (::mount("zeq-a", a.c_str(), "tmpfs", 0, "size=1m") != 0) {
        SKIP_UNLESS_PROJECT_CI(std::string("no tmpfs can be mounted here (it needs root): ") +
                               std::strerror(errno));
    }
    struct unmounted_at_end {
        std::vector<std::string> paths;
        ~unmounted_at_end() {
            for (const std::string& p : paths) {
                ::umount2(p.c_str(), MNT_DETACH);
            }
        }
    } mounted{{a}};
    ASSERT_EQ(::mount("zeq-b", b.c_str(), "tmpfs", 0, "size=1m"), 0);
    mounted.paths.push_back(b);
    const exe_layout s = small_program();
    write_file(a + "/PROG.EXE", build_exe(s));
    write_file(b + "/PROG.BIN", {1, 2, 3});
    struct stat source {
    }, dest{};
    ASSERT_EQ(::stat((a + "/PROG.EXE").c_str(), &source), 0);
    ASSERT_EQ(::stat((b + "/PROG.BIN").c_str(), &dest), 0);
    ASSERT_EQ(source.st_ino, dest.st_ino)
        << "the two file systems numbered their first files apart";
    run_result r = run_zeq({.dir = dir.path, .args = {"a/PROG.EXE", "b/PROG.BIN", "/Q"}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(b + "/PROG.BIN"), image_from_entry(s));
}

namespace {

struct write_fault {
    std::string dest;
    std::string line;
    std::size_t kept = 0; // image bytes the destination holds afterwards
    rlim_t file_size_limit = RLIM_INFINITY;
    bool reader_quits = false; // a FIFO whose reader takes kept bytes and goes
};

// Each destination that fails while it is written: the run says so with one
// line and status 1, and the destination holds only what this run wrote.
void check_write_faults(const std::vector<write_fault>& cases) {
    exe_layout s = two_chunk_program();
    s.image = pattern_bytes(0x30000); // more than a pipe holds
    const bytes expected = image_from_entry(s, 0x1000);
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    ASSERT_EQ(::symlink("/dev/full", (dir / "FULL.BIN").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "DIR.BIN").c_str(), 0700), 0);
    write_file(dir / "LIMIT.BIN", pattern_bytes(9000, 5));
    for (const write_fault& c : cases) {
        SCOPED_TRACE(c.dest);
        rlim_t limit = c.file_size_limit;
        const zeq_run run{
            .dir = dir.path, .args = {"PROG", c.dest, "/Q"}, .input = "1000\n", .setup = [limit] {
                rlimit l{limit, limit};
                ::setrlimit(RLIMIT_FSIZE, &l);
            }};
        bytes received;
        run_result r =
            c.reader_quits ? run_with_dest_pipe(run, c.dest, received, c.kept) : run_zeq(run);
        if (c.reader_quits) {
            EXPECT_EQ(received, bytes(expected.begin(), expected.begin() + c.kept));
        } else if (c.kept != 0) {
            EXPECT_EQ(read_file(dir / c.dest), bytes(expected.begin(), expected.begin() + c.kept));
        }
        EXPECT_EQ(r.out, names_lines("PROG.EXE", c.dest) +
                             "Warning: exceeds 64kbyte in the size of PROG.EXE\n" +
                             origin_line(0, 0x10) + segment_prompt + "1000\n" + c.line);
        EXPECT_EQ(r.status, 1);
    }
}

} // namespace

TEST(Destination, ThatCannotBeWritten) {
    check_write_faults({
        {"FULL.BIN", "Error: cannot write FULL.BIN\n"},
        {"DIR.BIN", "Error: cannot open DIR.BIN\n"},
        {"nowhere/OUT.BIN", "Error: cannot open nowhere/OUT.BIN\n"},
    });
}

TEST(Destination, ThatCannotBeWrittenPastALimitOrToAPipeWithoutReader) {
    if (windows_build) {
        GTEST_SKIP() << "a Unix resource limit would stop Wine itself, and a Unix FIFO is no "
                        "Windows pipe: Wine never sees its reader go";
    }
    check_write_faults({
        {"LIMIT.BIN", "Error: cannot write LIMIT.BIN\n", 194000, 194000}, // inside the last write
        {"FIFO.BIN", "Error: cannot write FIFO.BIN\n", 100, RLIM_INFINITY, true},
    });
}

// A pipe whose reader quits, while the report is on a terminal, as in an
// interactive shell: the write that meets no reader fails with its line, and
// does not end zeq by a signal, whatever standard output is.
TEST(Destination, PipeWhoseReaderQuitsWhileTheReportIsOnATerminal) {
    if (windows_build) {
        GTEST_SKIP() << "a Unix FIFO is no Windows pipe: Wine never sees its reader go";
    }
    if (const std::string why = terminal_missing(); !why.empty()) {
        SKIP_UNLESS_PROJECT_CI(why);
    }
    exe_layout s = small_program();
    s.image = pattern_bytes(0x30000); // more than a pipe holds
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    bytes received;
    run_result r = run_on_screen_into_pipe({.dir = dir.path, .args = {"PROG", "FIFO.BIN", "/Q"}},
                                           "FIFO.BIN", received, 100);
    EXPECT_EQ(r.status, 1);
    const std::string line = "Error: cannot write FIFO.BIN\r\n";
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), line.size())), line) << r.out;
    const bytes image = image_from_entry(s);
    EXPECT_EQ(received, bytes(image.begin(), image.begin() + 100));
}

// A new destination on a disk that is already full: created, then refused
// at its first write like any write that fails, also on Windows, where the
// new, empty file must not be emptied again before it is written.
TEST(Destination, NewOneOnAFullDisk) {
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
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "FULL/OUT.BIN") + origin_line(0, 0x100) +
                         "Error: cannot write FULL/OUT.BIN\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_exists(disk + "/OUT.BIN"));
    EXPECT_EQ(read_file(disk + "/OUT.BIN"), bytes{});
}

// A closed standard error is filled too, though zeq writes nothing there:
// else the next file opened would get descriptor 2, where a library's
// message would land in it.
TEST(StandardStreams, ClosedErrorIsFilledToo) {
    scratch_dir dir;
    steps_in_child(dir, 0, [] {
        ::close(2);
        guard_standard_streams();
        int next = ::open("/dev/null", O_RDONLY);
        std::_Exit(next > 2 ? 0 : 3);
    });
}

#if ZEQ_WINDOWS_BUILD // the C run-time's and Win32's own calls: elsewhere not there at all
// A standard stream whose type the system cannot tell might be one the
// caller gave: zeq.exe refuses rather than put the null device in its
// place. One the system calls an invalid handle is closed, and is filled:
// standard input then reads as empty, segment 0; standard output loses the
// report. So for a descriptor the C run-time has no handle for, or holds
// with none (-2, as a newer C run-time gives for a standard stream); one it
// cannot tell the handle of, with another error, is refused too. One of a
// type the system does not know, with no error, is the caller's: kept.
TEST(StandardStreams, WhoseTypeOrHandleCannotBeToldAreRefused) {
    scratch_dir dir;
    exe_layout relocated = small_program();
    relocated.relocations = {{0x0110, 0x0000}};
    write_file(dir / "PROG.EXE", build_exe(relocated));
    const bytes old = {'o', 'l', 'd'};
    struct {
        const char* fault;
        int status;
        const char* line;      ///< the last line of a refusal, one of a conversion; "" no report
        std::uint16_t segment; ///< of the image, when status is 0
    } const cases[] = {
        {"GetFileType@stdin:1:error:5", 1, "Error: cannot open NUL\n", 0},
        {"GetFileType@report:1:error:5", 1, "Error: cannot open NUL\n", 0},
        // Standard error's, the third call: no file of the run's own.
        {"GetFileType:3:error:5", 1, "Error: cannot open NUL\n", 0},
        {"GetFileType@stdin:1:error:6", 0, "ZEQ  : Start segment for fix-ups = 0\n", 0},
        {"GetFileType@report:1:error:6", 0, "", 0x1000},
        {"GetFileType@stdin:1:unknown", 0, "ZEQ  : Start segment for fix-ups = 1000\n", 0x1000},
        {"GetFileType@report:1:unknown", 0, "ZEQ  : Start segment for fix-ups = 1000\n", 0x1000},
        {"_get_osfhandle@stdin:1:error:9", 0, "ZEQ  : Start segment for fix-ups = 0\n", 0},
        {"_get_osfhandle@stdin:1:error:5", 1, "Error: cannot open NUL\n", 0},
        {"_get_osfhandle@stdin:1:no-handle", 0, "ZEQ  : Start segment for fix-ups = 0\n", 0},
        // -1 with no error of its own, whatever an earlier call left in errno.
        {"_setmode@stdin:1:error:5,_get_osfhandle@stdin:1:invalid", 0,
         "ZEQ  : Start segment for fix-ups = 0\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        write_file(dir / "PROG.BIN", old);
        run_result r = run_with_faults({.dir = dir.path,
                                        .args = {"PROG"},
                                        .input = "1000\n",
                                        .setup_moves_report = c.line[0] == '\0'},
                                       c.fault);
        EXPECT_EQ(r.status, c.status);
        const std::string line = c.line;
        if (line.empty()) {
            EXPECT_EQ(r.out, "");
        } else if (c.status == 1) {
            ASSERT_GE(r.out.size(), line.size()) << r.out;
            EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line) << r.out;
        } else {
            EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        }
        EXPECT_EQ(read_file(dir / "PROG.BIN"),
                  c.status == 0 ? image_from_entry(relocated, c.segment) : old);
    }
}

// With every standard handle invalid, each stream is filled from the null
// device; where that cannot be opened or put in the stream's place, the run
// ends with status 1 (with nothing to show it on) before any file is opened.
// With the streams open, the null device is never asked for.
TEST(StandardStreams, OnWindowsFilledOnlyWhereClosed) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(small_program()));
    struct {
        const char* fault;
        bool handles_invalid;
        int status;
    } const cases[] = {
        {"_open:1:always:5", true, 1},      {"_open:3:error:5", true, 1},
        {"_dup2@stdin:1:error:5", true, 1}, {"_dup2:3:error:5", true, 1},
        {"_open:1:always:5", false, 0},     {"", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ::unlink((dir / "PROG.BIN").c_str());
        run_result r = run_with_faults({.dir = dir.path, .args = {"PROG", "/Q"}, .input = "1000\n"},
                                       c.fault, "", "", c.handles_invalid);
        EXPECT_EQ(r.status, c.status) << r.out;
        if (c.status == 0) {
            // Standard input, filled, reads as empty: segment 0.
            EXPECT_EQ(read_file(dir / "PROG.BIN"),
                      image_from_entry(small_program(), c.handles_invalid ? 0 : 0x1000));
        } else {
            EXPECT_FALSE(file_exists(dir / "PROG.BIN"));
        }
    }
}

// Where the volume tells no 128-bit file id (Windows 7, some file systems
// and shares: FileIdInfo is refused as an invalid parameter), the older
// query tells a link to the source for the source; where it cannot answer
// for the destination's name, a second handle to the file is asked, and
// where that cannot answer either, a destination with bytes in it is
// refused, left as it was, rather than taken for a file of its own or for
// the source.
TEST(Destination, ToldByTheOlderQueryOrRefused) {
    scratch_dir dir;
    const bytes source = build_exe(small_program());
    write_file(dir / "PROG.EXE", source);
    const bytes old = {'o', 'l', 'd'};
    const std::string no_file_id = "GetFileInformationByHandleEx:1:always:87";
    const std::string refused = "Error: cannot tell whether it is safe to empty PROG.BIN\n";
    const std::string same = "Error: destination is the same file as PROG.EXE\n";
    struct {
        std::string fault;
        bool link_to_source;
        std::string last_line; ///< of a refusal; "" a conversion
    } const cases[] = {
        {no_file_id, true, same},
        {no_file_id + ",GetFileInformationByHandle@dest:1:error:5", false, ""},
        {no_file_id + ",GetFileInformationByHandle@dest:1:error:5", true, same},
        {no_file_id + ",GetFileInformationByHandle@dest:1:error:5,ReOpenFile@dest:1:error:5", false,
         refused},
        {no_file_id + ",GetFileInformationByHandle@dest:1:always:5", true, refused},
        // FileIdInfo refused once, for the destination's name alone.
        {"GetFileInformationByHandleEx@dest:1:error:87", true, same},
        {"GetFileInformationByHandleEx@dest:1:error:87", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault + (c.link_to_source ? ", a link to the source" : ""));
        ::unlink((dir / "PROG.BIN").c_str());
        if (c.link_to_source) {
            ASSERT_EQ(::link((dir / "PROG.EXE").c_str(), (dir / "PROG.BIN").c_str()), 0);
        } else {
            write_file(dir / "PROG.BIN", old);
        }
        run_result r = run_with_faults({.dir = dir.path, .args = {"PROG", "/Q"}}, c.fault);
        EXPECT_EQ(read_file(dir / "PROG.EXE"), source);
        if (c.last_line.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(small_program()));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + c.last_line);
        EXPECT_EQ(read_file(dir / "PROG.BIN"), c.link_to_source ? source : old);
    }
}

// On the volumes users carry images on, Windows asks of each query the
// access right it needs, and some volumes tell no 128-bit file id: FAT32,
// exFAT, SMB 2.x shares and every volume of Windows 7 (no-file-id), with the
// report redirected into a file opened for writing alone. The destination
// is then told apart by the older query on a handle that may read its
// attributes, the report through a second handle to it that may (ReOpenFile):
// an image converts, new or existing, and the source under another name or
// the report's own file is still refused, every file as it was. An id of 0
// is no 128-bit id, and the older query tells; all ones is an id that cannot
// be established, so a file with bytes in it is refused.
TEST(Destination, OnVolumesThatTellNoFileId) {
    scratch_dir dir;
    const bytes source = build_exe(small_program());
    write_file(dir / "PROG.EXE", source);
    const bytes old = {'o', 'l', 'd'};
    const std::string fat = "model:no-file-id,model:report-write-only";
    const std::string same = "Error: destination is the same file as PROG.EXE\n";
    const std::string refused = "Error: cannot tell whether it is safe to empty PROG.BIN\n";
    enum class before { none, old, link_to_source };
    struct {
        std::string model;
        before dest;
        std::string dest_arg;  ///< "" PROG.BIN
        std::string last_line; ///< of a refusal; "" a conversion
    } const cases[] = {
        {fat, before::old, "", ""},
        {fat, before::none, "", ""},
        {fat, before::link_to_source, "", same},
        {fat, before::none, "prog.exe", same},
        {fat, before::none, ".stdout", "Error: destination is the same file as standard output\n"},
        {"model:report-write-only", before::old, "", ""},
        // A destination that may be written but not read: opened with the
        // right to read its attributes alone.
        {fat + ",model:dest-write-only", before::old, "", ""},
        {fat + ",model:dest-write-only", before::none, "prog.exe", same},
        {"model:zero-id", before::old, "", ""},
        {"model:zero-id", before::link_to_source, "", same},
        {"model:unknown-id", before::old, "", refused},
        {"model:unknown-id", before::link_to_source, "", refused},
        {"model:unknown-id", before::none, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model + ", destination " + (c.dest_arg.empty() ? "PROG.BIN" : c.dest_arg) +
                     (c.dest == before::old              ? " holding older bytes"
                      : c.dest == before::link_to_source ? " a link to the source"
                                                         : ""));
        ::unlink((dir / "PROG.BIN").c_str());
        if (c.dest == before::old) {
            write_file(dir / "PROG.BIN", old);
        } else if (c.dest == before::link_to_source) {
            ASSERT_EQ(::link((dir / "PROG.EXE").c_str(), (dir / "PROG.BIN").c_str()), 0);
        }
        std::vector<std::string> args = {"PROG", "/Q"};
        if (!c.dest_arg.empty()) {
            args.insert(args.begin() + 1, c.dest_arg);
        }
        const std::string dest_name = c.dest_arg.empty() ? "PROG.BIN" : c.dest_arg;
        run_result r = run_with_faults({.dir = dir.path, .args = args}, c.model);
        EXPECT_EQ(read_file(dir / "PROG.EXE"), source);
        if (c.last_line.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, names_lines("PROG.EXE", dest_name) + origin_line(0, 0x100));
            EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(small_program()));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, names_lines("PROG.EXE", dest_name) + c.last_line);
        if (c.dest == before::old) {
            EXPECT_EQ(read_file(dir / "PROG.BIN"), old);
        } else if (c.dest == before::link_to_source) {
            EXPECT_EQ(read_file(dir / "PROG.BIN"), source);
        } else if (c.dest_arg.empty()) {
            EXPECT_FALSE(file_exists(dir / "PROG.BIN"));
        }
    }
}

// A report to a pipe, to which Windows gives no file id, is never the
// destination: the conversion goes on, into a new file or over an old one.
TEST(Destination, BesideAReportToAPipeThatTellsNoIdentity) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(small_program()));
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an old file" : "a new file");
        ::unlink((dir / "PROG.BIN").c_str());
        if (existing) {
            write_file(dir / "PROG.BIN", {'o', 'l', 'd'});
        }
        run_result r =
            run_with_faults({.dir = dir.path, .args = {"PROG", "/Q"}}, "", "", "", false, true);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + origin_line(0, 0x100));
        EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(small_program()));
    }
}

// Arguments that cannot be made UTF-8, as when no memory is left for them,
// are refused after the banner, before anything is opened: also one kept as
// generalized UTF-8 (the second block of the run is its own).
TEST(Names, ArgumentsThatCannotBeMadeUtf8AreRefused) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(small_program()));
    for (const char* fault :
         {"WideCharToMultiByte:1:always:8", "WideCharToMultiByte:2:always:8",
          "WideCharToMultiByte:3:always:8", "model:lone-surrogate,malloc:2:error:12"}) {
        SCOPED_TRACE(fault);
        run_result r = run_with_faults({.dir = dir.path, .args = {"PROG", "<D800>X.BIN"}}, fault);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner() + "Error: cannot allocate memory buffers\n");
        EXPECT_FALSE(file_exists(dir / "PROG.BIN"));
    }
}

// A name that cannot be made UTF-16 for the system, its first or its second
// conversion failing, is a file that cannot be opened: the source's ends the
// run before the destination is touched, the destination's leaves it as it
// was. (Without /Q: the calls come in the order a whole report makes them.)
TEST(Names, ThatCannotBeMadeUtf16CannotBeOpened) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(small_program()));
    const bytes old = {'o', 'l', 'd'};
    const std::string origin = origin_line(0, 0x100);
    struct {
        const char* fault;
        std::string lines; ///< after the names
    } const cases[] = {
        {"MultiByteToWideChar:1:error:5", "Error: cannot open PROG.EXE\n"},
        {"MultiByteToWideChar:2:error:5", "Error: cannot open PROG.EXE\n"},
        {"MultiByteToWideChar:5:error:5", origin + "Error: cannot open PROG.BIN\n"},
        {"MultiByteToWideChar:6:error:5", origin + "Error: cannot open PROG.BIN\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        write_file(dir / "PROG.BIN", old);
        run_result r = run_with_faults({.dir = dir.path, .args = {"PROG", "/Q"}}, c.fault);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + c.lines);
        EXPECT_EQ(read_file(dir / "PROG.BIN"), old);
    }
}

// A Windows name may hold a lone surrogate, half of a pair, which UTF-8
// cannot: it shows as the three bytes UTF-8's rule gives the surrogate, and
// names no file. It cannot be opened, and the file whose name has the
// replacement character in its place is neither read nor made nor emptied.
TEST(Names, ThatAreNoValidUtf16CannotBeOpened) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(small_program()));
    const std::string lone = "\xED\xA0\x80";     // U+D800 by UTF-8's rule
    const std::string replaced = "\xEF\xBF\xBD"; // U+FFFD
    const bytes old = {'o', 'l', 'd'};
    write_file(dir / (replaced + "X.BIN"), old);
    write_file(dir / (replaced + "PROG.EXE"), build_exe(small_program()));
    struct {
        std::vector<std::string> args;
        std::string report;
    } const cases[] = {
        {{"PROG", "<D800>X.BIN", "/Q"},
         names_lines("PROG.EXE", lone + "X.BIN") + origin_line(0, 0x100) + "Error: cannot open " +
             lone + "X.BIN\n"},
        {{"<D800>PROG", "/Q"},
         names_lines(lone + "PROG.EXE", lone + "PROG.BIN") + "Error: cannot open " + lone +
             "PROG.EXE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        run_result r = run_with_faults({.dir = dir.path, .args = c.args}, "model:lone-surrogate");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.report);
        EXPECT_EQ(read_file(dir / (replaced + "X.BIN")), old);
        EXPECT_FALSE(file_exists(dir / (replaced + "PROG.BIN")));
        EXPECT_FALSE(file_exists(dir / "PROG.BIN"));
    }
}
// The console itself as the destination (\\.\CONOUT$; "CON" would get ".BIN"
// appended, as every name without a "."): the image shows on it, written as
// bytes, and the run ends as a success.
TEST(Destination, TheConsoleItselfOnWindows) {
    if (const std::string why = terminal_missing(); !why.empty()) {
        SKIP_UNLESS_PROJECT_CI(why);
    }
    scratch_dir dir;
    exe_layout s;
    const std::string text = "IMAGE-ON-THE-CONSOLE";
    s.image.assign(text.begin(), text.end());
    s.image.insert(s.image.end(), {' ', ' '});
    s.relocations = {
        {static_cast<std::uint16_t>(text.size()), 0}}; // so that it asks, as a terminal run must
    write_file(dir / "PROG.EXE", build_exe(s));
    run_result r = run_on_terminal(
        {.dir = dir.path, .args = {"PROG", "\\\\.\\CONOUT$", "/Q"}, .input = "1000\r"});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r.out);
    EXPECT_NE(r.out.find(text), std::string::npos) << testing::PrintToString(r.out);
}
#endif

// With the standard streams closed by the caller (on Windows: every standard
// handle invalid), the report lines must not end up in the destination,
// which would otherwise be opened while descriptor 1 is free; standard input,
// filled from the null device, reads as empty: segment 0.
TEST(StandardStreams, ClosedOutputLeavesTheImageClean) {
    scratch_dir dir;
    exe_layout plain = small_program();
    exe_layout relocated = small_program();
    relocated.relocations = {{0x0110, 0x0000}};
    for (const exe_layout& s : {plain, relocated}) {
        SCOPED_TRACE(s.relocations.size());
        write_file(dir / "PROG.EXE", build_exe(s));
        // Wine needs its own descriptors: there the handles are made invalid instead.
        run_result r = run_without_streams({.dir = dir.path, .args = {"PROG"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s));
    }
}

// A sandbox with the standard streams closed and no null device to fill them
// with: the run ends with status 1 before it opens any file, since the source
// would otherwise be read as standard input or the report written into the
// destination. With standard output still open, the reason is shown; with it
// closed too, nothing shows, and standard error, left open, stays empty.
TEST(StandardStreams, ThatCannotBeFilled) {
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
