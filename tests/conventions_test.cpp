// The conventions every run keeps: each failure prints its one line and
// ends with status 1, memory that runs out included, nothing is left half
// made, and the manual states each line as it is printed.
#include "driver.h"
#include "main_in_child.h"
#include "real_failures.h"
#include "run_scenarios.h"
#include "wrapped_calls.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace {

std::string text_of_manual() {
    return text_of_file(ZEQ_MANUAL);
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
        EXPECT_EQ(main_in_child(dir, {c.source, "OUT.IMG"}, 1, [size] { refuse_blocks_of(size); }),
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

// The manual's DIAGNOSTICS section states every error, warning and usage text
// as the table prints it, and no other: a text reworded in one place and not
// in the other fails here. Each entry heads a .TP paragraph, as
// `.B text` or `.BI "text " name`.
TEST(Conventions, ManualStatesEveryMessageAsPrinted) {
    const std::string manual = text_of_manual();
    const std::size_t section = manual.find("\n.SH DIAGNOSTICS\n");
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
            << "the manual's DIAGNOSTICS do not state \"" << text << "\"";
    }
    for (const std::string& heading : headings) {
        EXPECT_TRUE(std::any_of(printed.begin(), printed.end(),
                                [&](const std::string& t) { return states(heading, t); }))
            << "the manual states \"" << heading << "\", which zeq never prints";
    }
}

extern char** environ;

namespace {

// One way a script runs zeq, for the sweep below.
struct sweep_scenario {
    const char* what;
    exe_layout layout;
    std::vector<std::string> args;
    bool report_to_pipe = false;       ///< standard output a pipe that cat drains
    bool existing_destination = false; ///< PROG.BIN holds older bytes
    bool dest_is_source = false;       ///< PROG.BIN is a hard link to PROG.EXE: refused
    bool report_to_console = false;    ///< standard output a Windows console
    /// zeq-faults.exe's model of the system the run is on (Windows alone):
    /// "model:WHAT" plans, "" the system as Wine gives it.
    std::string model{};
    /// The destination named after the source, "" PROG.BIN.
    std::string dest_arg{};
    /// The whole run's last line where it is refused ("" a conversion),
    /// besides a destination that is the source.
    std::string refusal{};
};

// Refused whole: every faulted run must end with status 1 and keep the source.
bool refused_whole(const sweep_scenario& sc) {
    return sc.dest_is_source || !sc.refusal.empty();
}

struct sweep_run {
    int status = -1;
    std::string report;
    std::string beside_console;              ///< on a console, what went to it as bytes
    std::vector<std::string> console_writes; ///< on a console, each write it took
    bytes dest;
    bool dest_exists = false;
    bytes source; ///< PROG.EXE afterwards
    std::vector<int> descriptors[static_cast<int>(wrapped_call::kinds)];
    std::vector<call_seen> seen[static_cast<int>(wrapped_call::kinds)];
    files_written written; ///< (Linux) what the run wrote of the report and the destination
};

// What the manual promises for a failure that the Linux sweep makes, from the
// file its call was about: the one line the run ends with ("" where the
// manual names none for it), and the report's bytes that the whole run had
// written before that call, which the failed run must have written too.
struct exact_failure {
    std::string last_line;
    std::uint64_t report_before = 0;
};

// Longer than the scenario's image, so that a destination left unemptied
// keeps a tail that shows.
const std::string old_destination_text = "older bytes of PROG.BIN" + std::string(2000, '.');

void prepare_destination(const scratch_dir& dir, const sweep_scenario& sc) {
    ::unlink((dir / "PROG.BIN").c_str());
    if (sc.existing_destination) {
        write_file(dir / "PROG.BIN",
                   bytes(old_destination_text.begin(), old_destination_text.end()));
    }
    if (sc.dest_is_source) {
        EXPECT_EQ(::link((dir / "PROG.EXE").c_str(), (dir / "PROG.BIN").c_str()), 0);
    }
}

// The whole run, unfailed, as the scenario makes it.
void check_whole(const sweep_run& whole, const sweep_scenario& sc) {
    if (refused_whole(sc)) {
        EXPECT_EQ(whole.status, 1);
        EXPECT_EQ(whole.report,
                  names_lines("PROG.EXE", sc.dest_arg.empty() ? "PROG.BIN" : sc.dest_arg) +
                      (sc.dest_is_source ? "Error: destination is the same file as PROG.EXE\n"
                                         : sc.refusal));
        EXPECT_EQ(whole.source, build_exe(sc.layout));
        return;
    }
    EXPECT_EQ(whole.status, 0) << whole.report;
    EXPECT_EQ(whole.dest, image_from_entry(sc.layout, sc.layout.relocations.empty() ? 0 : 0x1000));
}

const std::string volume_without_file_ids = "model:no-file-id,model:report-write-only";

std::vector<sweep_scenario> sweep_scenarios() {
    exe_layout relocated = two_chunk_program();
    exe_layout big = small_program();
    big.image = pattern_bytes(70000);
    big.relocations = {{0x0200, 0}, {0x08FF, 0}, {0x0000, 0x1000}};
    big.header_paragraphs = 0x20;
    return {
        {"relocations, whole report", relocated, {"PROG"}},
        {"relocations, quiet", relocated, {"PROG", "/Q"}},
        {"a report to a pipe", relocated, {"PROG"}, true},
        {"an image over 64 KiB", big, {"PROG", "/Q"}},
        {"an existing destination", small_program(), {"PROG"}, false, true},
        {"a destination that is the source under another name",
         small_program(),
         {"PROG"},
         false,
         false,
         true},
        {"relocations, a report to a console", relocated, {"PROG"}, false, false, false, true},
        // A volume that tells no 128-bit file id (FAT32, exFAT, SMB 2.x,
        // Windows 7), with the report in a file opened for writing alone.
        {.what = "no file ids, an existing destination",
         .layout = relocated,
         .args = {"PROG"},
         .existing_destination = true,
         .model = volume_without_file_ids},
        {.what = "no file ids, a new destination",
         .layout = relocated,
         .args = {"PROG", "/Q"},
         .model = volume_without_file_ids},
        {.what = "no file ids, the destination the source under another spelling",
         .layout = small_program(),
         .args = {"PROG", "prog.exe"},
         .model = volume_without_file_ids,
         .dest_arg = "prog.exe",
         .refusal = "Error: destination is the same file as PROG.EXE\n"},
        {.what = "no file ids, the destination the report's file",
         .layout = small_program(),
         .args = {"PROG", ".stdout"},
         .model = volume_without_file_ids,
         .dest_arg = ".stdout",
         .refusal = "Error: destination is the same file as standard output\n"},
    };
}

// The scenario run once in a child with plan failing its calls; with count,
// the calls of each kind and their descriptors come back too.
sweep_run run_swept(const scratch_dir& dir, const sweep_scenario& sc,
                    const std::vector<planned_failure>& plan, bool count = false) {
    prepare_destination(dir, sc);
    // The pipe's reader, cat, started here, so that the test can wait for it
    // to drain the pipe once zeq has ended.
    const std::string drained = dir / ".drained";
    int ends[2] = {-1, -1};
    pid_t reader = -1;
    if (sc.report_to_pipe) {
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, drained.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        char* cat_argv[] = {const_cast<char*>("cat"), nullptr};
        EXPECT_EQ(::posix_spawnp(&reader, "cat", &actions, nullptr, cat_argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[0]);
    }
    child_ending ending = main_in_child_ending(dir, sc.args, [&] {
        ::dup2(::open((dir / "SEGMENT").c_str(), O_RDONLY), 0);
        if (sc.report_to_pipe) {
            ::dup2(ends[1], 1);
        }
        planned_failures = plan;
        count_calls = true;
    });
    sweep_run r;
    r.status = ending.status;
    r.report = ending.report;
    if (sc.report_to_pipe) {
        ::close(ends[1]); // cat ends once zeq's copy has gone with zeq
        ::waitpid(reader, nullptr, 0);
        r.report = text_of_file(drained);
    }
    r.dest_exists = file_exists(dir / "PROG.BIN");
    r.dest = read_file(dir / "PROG.BIN");
    r.source = read_file(dir / "PROG.EXE");
    for (int k = 0; count && k < static_cast<int>(wrapped_call::kinds); ++k) {
        const wrapped_call call = wrapped_call(k);
        for (unsigned n = 1; n <= calls_counted(call); ++n) {
            r.descriptors[k].push_back(descriptor_of_call(call, n));
            r.seen[k].push_back(seen_call(call, n));
        }
    }
    r.written = written_by_child();
    return r;
}

// A call named so that a run to a terminal and one to a file agree on it: its
// kind, the file it was about and its place among the calls of that kind
// about that file (on a terminal the report takes more writes, about it alone).
using call_name = std::tuple<int, fault_target, unsigned>;

std::vector<call_name> names_of_calls(const std::vector<call_seen>& seen, int kind) {
    std::vector<call_name> names;
    std::map<fault_target, unsigned> so_far;
    for (const call_seen& c : seen) {
        names.emplace_back(kind, c.target, ++so_far[c.target]);
    }
    return names;
}

// The report's bytes printed before each call of the scenario's whole run, as
// a run with standard output on a terminal shows them: there each print is
// written at once, so what was written before a call is what had been
// printed. Empty where no terminal can be made.
std::map<call_name, std::uint64_t> printed_before_calls(const scratch_dir& dir,
                                                        const sweep_scenario& sc) {
    std::map<call_name, std::uint64_t> printed;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        if (master >= 0) {
            ::close(master);
        }
        return printed;
    }
    prepare_destination(dir, sc);
    // The report is small: the terminal holds it until the run has ended.
    child_ending ending = main_in_child_ending(dir, sc.args, [&] {
        ::dup2(::open((dir / "SEGMENT").c_str(), O_RDONLY), 0);
        ::dup2(::open(name, O_WRONLY | O_NOCTTY), 1);
        follow_plan("");
    });
    ::close(master);
    EXPECT_EQ(ending.status, sc.dest_is_source || !sc.refusal.empty() ? 1 : 0);
    for (int k = 0; k < static_cast<int>(wrapped_call::kinds); ++k) {
        std::vector<call_seen> seen;
        for (unsigned n = 1; n <= calls_counted(wrapped_call(k)); ++n) {
            seen.push_back(seen_call(wrapped_call(k), n));
        }
        const std::vector<call_name> names = names_of_calls(seen, k);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            printed[names[i]] = seen[i].report_before;
        }
    }
    return printed;
}

bool is_prefix(const bytes& part, const bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Equal bytes, or where they first differ: a whole image in the log says less.
testing::AssertionResult same_bytes(const bytes& got, const bytes& wanted) {
    if (got == wanted) {
        return testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < got.size() && at < wanted.size() && got[at] == wanted[at]) {
        ++at;
    }
    return testing::AssertionFailure() << got.size() << " bytes where " << wanted.size()
                                       << " were wanted, the first difference at " << at;
}

const char* name_of(wrapped_call call) {
    static const char* const names[] = {"read", "write",     "open",  "close", "fstat",
                                        "stat", "ftruncate", "fcntl", "poll"};
    return names[static_cast<int>(call)];
}

const char* name_of(injected how, int error) {
    switch (how) {
    case injected::error:
        return error == EIO      ? "EIO"
               : error == ENOSPC ? "ENOSPC"
               : error == EBADF  ? "EBADF"
                                 : "EINVAL";
    case injected::interrupted:
        return "EINTR";
    case injected::would_block:
        return "EAGAIN";
    case injected::short_count:
        return "a short count";
    case injected::zero:
        return "0";
    case injected::part:
        return "part of the bytes";
    case injected::relinked:
        return "a name relinked";
    }
    return "?";
}

// The failures that real systems give each kind of call (real_failures.h),
// for its nth call.
std::vector<planned_failure> failures_of(wrapped_call call, unsigned nth) {
    std::vector<planned_failure> failures;
    std::string ways = failures_of_call(name_of(call));
    for (std::size_t at = 0; at < ways.size();) {
        const std::size_t end = std::min(ways.find(' ', at), ways.size());
        const std::string step = std::string(name_of(call)) + ":" + std::to_string(nth) + ":" +
                                 ways.substr(at, end - at);
        for (const planned_failure& p : plan_of(step.c_str())) {
            failures.push_back(p);
        }
        at = end + 1;
    }
    return failures;
}

// Conditions that a correct program meets without changing what it does:
// the call is made again, waited for, or continued.
bool passes_unnoticed(const planned_failure& p) {
    bool transfer = p.call == wrapped_call::read || p.call == wrapped_call::write;
    return (transfer && (p.how == injected::interrupted || p.how == injected::would_block ||
                         p.how == injected::short_count)) ||
           (p.call == wrapped_call::poll && p.how == injected::interrupted);
}

// How many of writes part holds, each whole and in their order: what is
// left of them when some were lost. Anything else in part is a failure.
std::size_t writes_in_order(const std::string& part, const std::vector<std::string>& writes) {
    std::size_t at = 0;
    std::size_t found = 0;
    for (const std::string& piece : writes) {
        if (part.compare(at, piece.size(), piece) == 0) {
            at += piece.size();
            ++found;
        }
    }
    EXPECT_EQ(at, part.size()) << "no write of the whole run: " << part.substr(at);
    return found;
}

// The line that the manual gives a failed call about a file of the run.
std::string manual_line(wrapped_call call, fault_target target) {
    const bool source = target == fault_target::source;
    const bool dest = target == fault_target::destination;
    switch (call) {
    case wrapped_call::read:
        return source                                   ? "Error: cannot read PROG.EXE\n"
               : target == fault_target::standard_input ? "Error: cannot read standard input\n"
                                                        : "";
    case wrapped_call::write:
    case wrapped_call::close:
        return dest ? "Error: cannot write PROG.BIN\n" : "";
    case wrapped_call::open:
        return source ? "Error: cannot open PROG.EXE\n"
               : dest ? "Error: cannot open PROG.BIN\n"
                      : "";
    case wrapped_call::ftruncate:
        return dest ? "Error: cannot open PROG.BIN\n" : "";
    default:
        return "";
    }
}

// One run of the sweep against the whole run: how it may end (see below).
void judge_swept(const sweep_run& r, const sweep_run& whole, const sweep_scenario& sc,
                 bool unnoticed, bool report_write, bool report_lost = false,
                 const exact_failure* exact = nullptr) {
    const bytes old_destination(old_destination_text.begin(), old_destination_text.end());
    ASSERT_TRUE(r.status == 0 || r.status == 1)
        << "ended with " << r.status << " (negative: a signal; 124: it hung)\n"
        << r.report;
    if (refused_whole(sc)) {
        EXPECT_EQ(r.status, 1) << "the destination was taken for a file of its own";
        EXPECT_TRUE(same_bytes(r.source, whole.source)) << "the source was changed";
        return;
    }
    if (unnoticed) {
        EXPECT_EQ(r.status, 0) << r.report;
        EXPECT_EQ(r.report, whole.report);
        EXPECT_TRUE(same_bytes(r.dest, whole.dest));
        return;
    }
    if (report_write) {
        EXPECT_EQ(r.status, 0) << "a report that cannot be written ended the run";
        EXPECT_TRUE(same_bytes(r.dest, whole.dest));
        return;
    }
    // On a console, a write that fails, in whichever of its calls, loses
    // only what it was to write, a print of the report; one that cannot tell
    // the console writes it as bytes instead, and loses nothing.
    if (sc.report_to_console && r.status == 0 && same_bytes(r.dest, whole.dest)) {
        const std::size_t shown = writes_in_order(r.report, whole.console_writes);
        const std::size_t as_bytes = writes_in_order(r.beside_console, whole.console_writes);
        if (!r.beside_console.empty()) {
            EXPECT_EQ(shown + as_bytes, whole.console_writes.size())
                << "writes lost:\n"
                << r.report << "beside the console:\n"
                << r.beside_console;
        }
        return;
    }
    if (exact != nullptr && !exact->last_line.empty()) {
        EXPECT_EQ(r.status, 1) << "the failure went unreported";
        const std::size_t line = r.report.rfind('\n', r.report.size() - 2);
        EXPECT_EQ(r.report.substr(line == std::string::npos ? 0 : line + 1), exact->last_line)
            << r.report;
    }
    if (r.status == 0) {
        EXPECT_EQ(r.report, whole.report);
        EXPECT_TRUE(same_bytes(r.dest, whole.dest));
        return;
    }
    // Its one line, behind the lines of the whole run, unless the report
    // could no longer be shown.
    if (!report_lost) {
        ASSERT_GE(r.report.size(), 2u);
        const std::size_t last = r.report.rfind('\n', r.report.size() - 2) + 1;
        EXPECT_EQ(r.report.compare(last, 7, "Error: "), 0) << r.report;
        std::string before = r.report.substr(0, last);
        if (before.size() >= segment_prompt.size() + 1 &&
            before.compare(before.size() - segment_prompt.size() - 1, segment_prompt.size(),
                           segment_prompt) == 0) {
            before.pop_back(); // the prompt's line, ended by the error
        }
        EXPECT_EQ(whole.report.compare(0, before.size(), before), 0) << r.report;
        if (exact != nullptr) {
            EXPECT_GE(before.size(), exact->report_before)
                << "lines of the report lost before its error:\n"
                << r.report;
        }
    }
    // The destination as it is at that point: untouched before it is
    // emptied; afterwards every byte written so far, never fewer.
    if (exact != nullptr && r.dest_exists) {
        const bool as_it_was = sc.existing_destination && !r.written.destination_emptied;
        const bytes expected =
            as_it_was ? old_destination
                      : bytes(whole.dest.begin(),
                              whole.dest.begin() +
                                  std::min<std::size_t>(r.written.destination, whole.dest.size()));
        EXPECT_TRUE(same_bytes(r.dest, expected))
            << (as_it_was ? "the destination was changed before it was emptied"
                          : "the destination does not hold the bytes written to it");
    }
    if (r.dest_exists) {
        EXPECT_TRUE((sc.existing_destination && r.dest == old_destination) ||
                    is_prefix(r.dest, whole.dest))
            << "the destination holds " << r.dest.size() << " other bytes";
    } else {
        EXPECT_FALSE(sc.existing_destination) << "the destination was removed";
    }
}

} // namespace

// Every call that the run makes of the system, failed in turn with what
// real systems give, over a few runs as scripts make them. Each run ends
// with status 0 or 1, never by a signal or the child's limit; a signal, a
// stream left non-blocking or a short count changes nothing; a report that
// cannot be written changes only the report; any other failure ends with
// its one line and status 1, the lines before it those of the whole run,
// and the destination either as it was or holding the image's first bytes.
// A poll is made only while a stream says "try again", so it fails here
// after one.
TEST(Conventions, EverySystemCallFailingInTurn) {
    scratch_dir dir;
    write_file(dir / "SEGMENT", {'1', '0', '0', '0', '\n'});
    unsigned runs = 0;
    for (const sweep_scenario& sc : sweep_scenarios()) {
        if (sc.report_to_console || !sc.model.empty()) {
            continue; // a console and the models are Windows' alone
        }
        SCOPED_TRACE(sc.what);
        write_file(dir / "PROG.EXE", build_exe(sc.layout));
        const sweep_run whole = run_swept(dir, sc, {}, true);
        check_whole(whole, sc);
        ASSERT_FALSE(testing::Test::HasFailure());
        ASSERT_TRUE(whole.descriptors[static_cast<int>(wrapped_call::poll)].empty())
            << "a run on files and pipes that are ready never waits";
        // The copy reads and writes whole chunks, so these runs make a few
        // hundred calls at most; a zeq that makes many more would also make
        // the sweep endless.
        std::size_t calls = 0;
        for (const std::vector<int>& made : whole.descriptors) {
            calls += made.size();
        }
        ASSERT_LT(calls, 1000u);
        const std::map<call_name, std::uint64_t> printed = printed_before_calls(dir, sc);
        if (project_ci()) {
            ASSERT_FALSE(printed.empty()) << "no terminal to count the report's prints on";
        }
        std::vector<std::vector<planned_failure>> plans;
        for (int k = 0; k < static_cast<int>(wrapped_call::kinds); ++k) {
            const wrapped_call call = wrapped_call(k);
            for (unsigned nth = 1; nth <= whole.descriptors[k].size(); ++nth) {
                for (const planned_failure& p : failures_of(call, nth)) {
                    plans.push_back({p});
                    // Made to wait, the poll that follows fails in its turn;
                    // and a stream that stays unready while poll keeps
                    // failing, as once the open-file limit drops to 0.
                    if (p.how == injected::would_block) {
                        for (const planned_failure& q : failures_of(wrapped_call::poll, 1)) {
                            plans.push_back({p, q});
                        }
                        planned_failure stays = p;
                        stays.persistent = true;
                        plans.push_back(
                            {stays, {wrapped_call::poll, 1, injected::error, EINVAL, true}});
                    }
                    // A write made to wait or interrupted, that then keeps
                    // taking nothing: errno still says "try again" or
                    // "interrupted", which a write that took nothing does
                    // not mean.
                    if ((p.how == injected::would_block || p.how == injected::interrupted) &&
                        call == wrapped_call::write) {
                        plans.push_back({p, {call, nth + 1, injected::zero, 0, true}});
                    }
                    // A write that keeps taking nothing.
                    if (p.how == injected::zero) {
                        planned_failure stays = p;
                        stays.persistent = true;
                        plans.push_back({stays});
                    }
                }
            }
        }
        for (const std::vector<planned_failure>& plan : plans) {
            if (testing::Test::HasFailure()) {
                return; // a broken zeq fails most runs alike: the first says enough
            }
            const planned_failure& p = plan.back();
            const planned_failure& first = plan.front();
            const int fd = whole.descriptors[static_cast<int>(first.call)][first.nth - 1];
            SCOPED_TRACE(testing::Message()
                         << name_of(first.call) << " #" << first.nth << " (descriptor " << fd
                         << ") gives " << name_of(first.how, first.error)
                         << (plan.size() > 1
                                 ? std::string(", then poll gives ") + name_of(p.how, p.error)
                                 : std::string()));
            sweep_run r = run_swept(dir, sc, plan);
            ++runs;
            const int kind = static_cast<int>(first.call);
            const call_seen& seen = whole.seen[kind][first.nth - 1];
            const auto at = printed.find(names_of_calls(whole.seen[kind], kind)[first.nth - 1]);
            const exact_failure exact{manual_line(first.call, seen.target),
                                      at != printed.end() ? at->second : 0};
            judge_swept(r, whole, sc, std::all_of(plan.begin(), plan.end(), passes_unnoticed),
                        first.call == wrapped_call::write && fd == 1, false, &exact);
        }
    }
    RecordProperty("runs", static_cast<int>(runs));
    EXPECT_GT(runs, 500u);
}

// zeq.exe's own calls exist only in the wine build: elsewhere the test is
// not there at all, rather than skipped.
#if ZEQ_WINDOWS_BUILD
namespace {

// zeq-faults.exe's calls of a whole run: each name with its count, and the
// descriptors of the reads and writes.
struct windows_calls {
    std::vector<std::pair<std::string, unsigned>> counts;
    std::vector<int> write_descriptors;
    long live_blocks = -1; ///< blocks of malloc and calloc that zeq left at the end
    files_written written;
    std::map<std::string, std::vector<fault_target>> targets; ///< each call's file, by name
    /// The UTF-16 units written to the console before each call, by name.
    std::map<std::string, std::vector<unsigned long long>> units_before;
};

windows_calls calls_of(const std::string& counts_file) {
    windows_calls calls;
    std::FILE* f = std::fopen(counts_file.c_str(), "r");
    char name[64];
    unsigned n = 0;
    while (f != nullptr && std::fscanf(f, "%63s %u", name, &n) == 2) {
        const std::string read_name = name;
        if (read_name == "live-blocks") {
            calls.live_blocks = n;
            continue;
        }
        if (read_name == "dest-written") {
            calls.written.destination = n;
            continue;
        }
        if (read_name == "dest-emptied") {
            calls.written.destination_emptied = n != 0;
            continue;
        }
        if (read_name.starts_with("before:")) {
            std::vector<unsigned long long>& units = calls.units_before[read_name.substr(7)];
            unsigned long long u = 0;
            for (unsigned i = 0; i < n && std::fscanf(f, "%llu", &u) == 1; ++i) {
                units.push_back(u);
            }
            continue;
        }
        if (read_name.starts_with("target:")) {
            std::vector<fault_target>& targets = calls.targets[read_name.substr(7)];
            for (unsigned i = 0, t = 0; i < n && std::fscanf(f, "%u", &t) == 1; ++i) {
                targets.push_back(fault_target(t));
            }
            continue;
        }
        calls.counts.push_back({name, n});
        for (unsigned i = 0; i < n && std::string(name) == "_write"; ++i) {
            int fd = -1;
            if (std::fscanf(f, "%d", &fd) == 1) {
                calls.write_descriptors.push_back(fd);
            }
        }
        std::fscanf(f, "%*[^\n]");
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return calls;
}

// UTF-16 text as UTF-8 with LF line ends, each of which must have been CR LF.
std::string utf8_of_units(const bytes& units) {
    EXPECT_EQ(units.size() % 2, 0u) << "half a UTF-16 unit";
    std::string text;
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        unsigned c = units[i] | unsigned(units[i + 1]) << 8;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < units.size()) {
            const unsigned low = units[i + 2] | unsigned(units[i + 3]) << 8;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (c < 0x80) {
            text += char(c);
        } else if (c < 0x800) {
            text += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            text += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
        } else {
            text += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)),
                     char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
        }
    }
    return report_text(text);
}

// The console's writes, one a call of WriteConsoleW, from the units it took
// (path) and the count of each call (path.calls).
std::vector<std::string> console_writes(const std::string& path) {
    const bytes units = read_file(path);
    std::vector<std::string> writes;
    std::FILE* f = std::fopen((path + ".calls").c_str(), "r");
    std::size_t at = 0;
    unsigned long count = 0;
    while (f != nullptr && std::fscanf(f, "%lu", &count) == 1 && at + 2 * count <= units.size()) {
        writes.push_back(utf8_of_units(bytes(units.begin() + at, units.begin() + at + 2 * count)));
        at += 2 * count;
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    EXPECT_EQ(at, units.size()) << "units that no call wrote";
    return writes;
}

sweep_run run_faulted(const scratch_dir& dir, const sweep_scenario& sc, const std::string& fault,
                      const std::string& counts_file, bool on_console = true) {
    const std::string console = sc.report_to_console && on_console ? dir / "console" : "";
    const std::string plan =
        sc.model.empty() || fault.empty() ? sc.model + fault : sc.model + "," + fault;
    // Wine now and then loses a program's status as it ends (127, with a line
    // of its loader's: run_zeq.cpp). The launcher cannot start a run again
    // once zeq.exe has taken the answer and acted on the files; the sweep
    // can, as it prepares them itself. zeq.exe never ends with 127.
    run_result r;
    for (int tries = 0; tries < 3 && (tries == 0 || r.status == 127); ++tries) {
        ::unlink(counts_file.c_str());
        prepare_destination(dir, sc);
        r = run_with_faults({.dir = dir.path, .args = sc.args, .input = "1000\n"}, plan,
                            counts_file, console);
    }
    sweep_run swept;
    swept.status = r.status;
    swept.report = r.out;
    if (!console.empty()) {
        swept.report = utf8_of_units(read_file(console));
        swept.beside_console = r.out;
        if (fault.empty()) { // a whole run's writes, CR LF never cut apart
            swept.console_writes = console_writes(console);
        }
    }
    swept.dest_exists = file_exists(dir / "PROG.BIN");
    swept.dest = read_file(dir / "PROG.BIN");
    swept.source = read_file(dir / "PROG.EXE");
    swept.written = calls_of(counts_file).written;
    return swept;
}

// A call of zeq.exe's named so that a run to a console and one to a file
// agree on it: its name, the file it was about and its place among the calls
// of that name about that file. Only the files of the run are named so: the
// report's own calls differ between a console and a file.
using windows_call_name = std::tuple<std::string, fault_target, unsigned>;

std::optional<windows_call_name> name_of_windows_call(const windows_calls& calls,
                                                      const std::string& name, unsigned nth) {
    const auto found = calls.targets.find(name);
    if (found == calls.targets.end() || nth > found->second.size()) {
        return std::nullopt;
    }
    const fault_target target = found->second[nth - 1];
    if (target != fault_target::source && target != fault_target::destination &&
        target != fault_target::standard_input) {
        return std::nullopt;
    }
    const unsigned place = static_cast<unsigned>(
        std::count(found->second.begin(), found->second.begin() + nth, target));
    return windows_call_name{name, target, place};
}

// The report's bytes printed before each call about a file of the run, as a
// run whose report goes to a console shows them: there each print is
// written at once, so what was written before a call is what had been
// printed.
std::map<windows_call_name, std::uint64_t> printed_before_windows_calls(const scratch_dir& dir,
                                                                        const sweep_scenario& sc) {
    ::unlink((dir / "printed-counts").c_str());
    ::unlink((dir / "printed-console").c_str());
    ::unlink((dir / "printed-console.calls").c_str());
    prepare_destination(dir, sc);
    run_with_faults({.dir = dir.path, .args = sc.args, .input = "1000\n"}, sc.model,
                    dir / "printed-counts", dir / "printed-console");
    const windows_calls calls = calls_of(dir / "printed-counts");
    const bytes units = read_file(dir / "printed-console");
    std::map<windows_call_name, std::uint64_t> printed;
    for (const auto& [name, befores] : calls.units_before) {
        for (unsigned nth = 1; nth <= befores.size(); ++nth) {
            const std::optional<windows_call_name> named = name_of_windows_call(calls, name, nth);
            const std::size_t length = std::min<std::size_t>(2 * befores[nth - 1], units.size());
            if (named) {
                printed[*named] =
                    utf8_of_units(bytes(units.begin(), units.begin() + length)).size();
            }
        }
    }
    return printed;
}

// The line that the manual gives a failed call of zeq.exe's about a file of
// the run. (CreateFileW is the destination's name asked its identity too,
// whose failure is no refusal of its own.)
std::string manual_line(const std::string& call, fault_target target) {
    const bool source = target == fault_target::source;
    const bool dest = target == fault_target::destination;
    if (call == "_read") {
        return source                                   ? "Error: cannot read PROG.EXE\n"
               : target == fault_target::standard_input ? "Error: cannot read standard input\n"
                                                        : "";
    }
    if (call == "_write" || call == "_close") {
        return dest ? "Error: cannot write PROG.BIN\n" : "";
    }
    if (call == "_wopen") {
        return source ? "Error: cannot open PROG.EXE\n" : "";
    }
    if (call == "_open_osfhandle" || call == "_chsize_s") {
        return dest ? "Error: cannot open PROG.BIN\n" : "";
    }
    return "";
}

} // namespace

// The same for zeq.exe under Wine: each Win32 and C run-time call of its own
// fails in turn, with an error the system gives (access denied, which tells
// nothing of the file, for the Win32 calls; EIO or ENOSPC for the C
// run-time's), and reads and writes also come back short or, for a write,
// with nothing taken (a console's, once or from then on) or a unit at a
// time. A block of memory is refused once, or from then on (also one over a
// size alone), and so are the conversions of text. A report to a pipe is
// left to the Linux sweep; a report to a console is zeq-faults.exe's
// stand-in for one, which shows what zeq.exe wrote to it. Its heap blocks
// are guarded and counted: no run, whatever failed, leaves more than the
// whole run.
// The blocks a run keeps to its end are the arguments' (the name of the
// program is not made UTF-8) and the array that holds them.
TEST(Conventions, WindowsRunKeepsOnlyItsArguments) {
    scratch_dir dir;
    run_with_faults({.dir = dir.path, .args = {"--version"}}, "", dir / "version-counts");
    EXPECT_EQ(calls_of(dir / "version-counts").live_blocks, 2);
}

namespace {

// Named by what it is in test listings.
void PrintTo(const sweep_scenario& sc, std::ostream* os) {
    *os << sc.what;
}

std::vector<sweep_scenario> windows_sweep_scenarios() {
    std::vector<sweep_scenario> kept;
    for (const sweep_scenario& sc : sweep_scenarios()) {
        if (!sc.report_to_pipe) {
            kept.push_back(sc);
        }
    }
    return kept;
}

// Each scenario a test of its own, with its own limit, so that a loaded
// machine slows each of them, not one test that holds them all.
class EveryWindowsCallFailingInTurn : public testing::TestWithParam<sweep_scenario> {};

std::string test_name_of(const testing::TestParamInfo<sweep_scenario>& info) {
    std::string name;
    for (char c : std::string(info.param.what)) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    return name;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Conventions, EveryWindowsCallFailingInTurn,
                         testing::ValuesIn(windows_sweep_scenarios()), test_name_of);

TEST_P(EveryWindowsCallFailingInTurn, EndsAsTheManualSays) {
    scratch_dir dir;
    unsigned runs = 0;
    {
        const sweep_scenario& sc = GetParam();
        write_file(dir / "PROG.EXE", build_exe(sc.layout));
        const sweep_run whole = run_faulted(dir, sc, "", dir / "counts");
        check_whole(whole, sc);
        ASSERT_FALSE(testing::Test::HasFailure());
        const windows_calls calls = calls_of(dir / "counts");
        ASSERT_FALSE(calls.counts.empty());
        EXPECT_EQ(calls.live_blocks, long(sc.args.size()) + 1) << "blocks left behind";
        // On a console, the report's lines as they go to a file, in
        // UTF-16 with CR LF line ends, each print at once, and no block of
        // memory left behind.
        if (sc.report_to_console) {
            const sweep_run to_file = run_faulted(dir, sc, "", dir / "file-counts", false);
            EXPECT_EQ(whole.report, to_file.report);
            EXPECT_EQ(whole.beside_console, "");
            // Each print shows at once, a write of its own: each line of
            // the banner and the listing, the prompt before the answer is
            // read, and each part of a trace line as the fix-up makes it.
            const std::vector<std::string> prints = {
                banner().substr(0, banner().find('\n') + 1),
                banner().substr(banner().find('\n') + 1),
                "ZEQ  : Source file = PROG.EXE\n",
                "ZEQ  : Dest.  file = PROG.BIN\n",
                "ZEQ  : Code origin = 0000:0010 \n",
                "ZEQ  : Start segment for fix-ups = ",
                "1000\n",
                "\n  4D : EXE file first ID\n",
                "  5A : EXE file second ID\n",
                "013C : EXE file size(bytes in the last page)\n",
                "0005 : EXE file size(including header, unit by a page)\n",
                "   5 : Relocation table entries\n",
                "   4 : Header size(unit by a paragraph)\n",
                "   0 : Minimum memory allocation\n",
                "FFFF : Maximum memory allocation\n",
                "0000 : Initial SS register\n",
                "0000 : Initial SP register\n",
                "   0 : No carried check sum\n",
                "0010 : Initial IP register\n",
                "0000 : Initial CS register\n",
                "001C : Relocation table offset\n",
                "   0 : Overlay value(resident area if zero)\n\n",
                "ZEQ  : BIN file size = 008EC(002284)\n\n",
                "ZEQ  : Offset = 00010",
                " : Segment value = 2410 -> ",
                "3410\n",
                "ZEQ  : Offset = 00015",
                " : Segment value = D457 -> ",
                "E457\n",
                "ZEQ  : Offset = 0080F",
                " : Segment value = 9275 -> ",
                "A275\n",
                "ZEQ  : Offset = 00810",
                " : Segment value = 0BA2 -> ",
                "1BA2\n"};
            EXPECT_EQ(whole.console_writes, prints);
            EXPECT_EQ(calls.live_blocks, calls_of(dir / "file-counts").live_blocks);
            ASSERT_FALSE(testing::Test::HasFailure());
        }
        const std::map<windows_call_name, std::uint64_t> printed =
            printed_before_windows_calls(dir, sc);
        ASSERT_FALSE(printed.empty()) << "no call about a file of the run was counted";
        unsigned made = 0;
        for (const auto& [name, count] : calls.counts) {
            made += count;
        }
        ASSERT_LT(made, 1000u) << "so many calls would make the sweep endless";
        for (const auto& [name, count] : calls.counts) {
            const bool transfer = name == "_read" || name == "_write";
            std::vector<std::string> ways;
            const std::string listed = failures_of_call(name.c_str());
            for (std::size_t at = 0; at < listed.size();) {
                const std::size_t end = std::min(listed.find(' ', at), listed.size());
                ways.push_back(listed.substr(at, end - at));
                at = end + 1;
            }
            for (unsigned nth = 1; nth <= count; ++nth) {
                for (const std::string& way : ways) {
                    // One unit at a time, from the first write on, is all of them.
                    if (way == "ones" && nth > 1) {
                        continue;
                    }
                    // Writes that take nothing for good, on the destination:
                    // the report's would take the destination's with them.
                    if (way == "keeps-zero" && name == "_write" &&
                        (nth > calls.write_descriptors.size() ||
                         calls.write_descriptors[nth - 1] == 1)) {
                        continue;
                    }
                    if (testing::Test::HasFailure()) {
                        return; // a broken zeq fails most runs alike: the first says enough
                    }
                    const std::string fault = name + ":" + std::to_string(nth) + ":" + way;
                    SCOPED_TRACE(fault);
                    const sweep_run r = run_faulted(dir, sc, fault, dir / "faulted-counts");
                    ++runs;
                    const bool report_write = name == "_write" &&
                                              nth <= calls.write_descriptors.size() &&
                                              calls.write_descriptors[nth - 1] == 1;
                    const bool unnoticed =
                        ((transfer || name == "WriteConsoleW") && way == "short") || way == "ones";
                    // Text that can be made UTF-16 no more is no more shown
                    // on a console, the run's last line included.
                    const bool console_lost = sc.report_to_console && (way.starts_with("always") ||
                                                                       way.starts_with("over"));
                    const std::vector<fault_target>& targets = calls.targets.at(name);
                    const std::optional<windows_call_name> named =
                        name_of_windows_call(calls, name, nth);
                    const auto at = named ? printed.find(*named) : printed.end();
                    const exact_failure exact{manual_line(name, nth <= targets.size()
                                                                    ? targets[nth - 1]
                                                                    : fault_target::any),
                                              at != printed.end() ? at->second : 0};
                    judge_swept(r, whole, sc, unnoticed, report_write, console_lost, &exact);
                    EXPECT_LE(calls_of(dir / "faulted-counts").live_blocks, calls.live_blocks)
                        << "blocks left behind";
                }
            }
        }
    }
    RecordProperty("runs", static_cast<int>(runs));
    EXPECT_GT(runs, 40u);
}
#endif
