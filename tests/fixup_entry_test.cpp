// The fix-up segment entry: the prompt, the one line read from standard input,
// its hexadecimal value and the echo, and where the relocation table may lie.
#include "exe/exe_header.h"
#include "main_in_child.h"
#include "run_scenarios.h"
#include "wrapped_calls.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string& prompt = segment_prompt;

// PROG.EXE, of one relocation, converted in dir on a terminal, typed
// answers at the prompt: the run, the image and what the terminal held for
// the next reader.
struct typed_answer {
    run_result run;
    bytes image;
    std::string left;
};
typed_answer type_at_the_prompt(const scratch_dir& dir, const std::string& typed) {
    write_file(dir / "PROG.EXE", build_exe(one_relocation()));
    std::remove((dir / "PROG.BIN").c_str());
    typed_answer t{.run = {}, .image = {}, .left = "(not read)"};
    t.run = run_on_terminal({.dir = dir.path, .args = {"PROG", "/Q"}, .input = typed}, 0, &t.left);
    t.image = read_file(dir / "PROG.BIN");
    return t;
}

// The answer converted for value, with left, and nothing else, for the next reader.
void expect_converted(const typed_answer& t, std::uint16_t value, const std::string& left) {
    EXPECT_EQ(t.run.status, 0);
    EXPECT_EQ(t.image, image_from_entry(one_relocation(), value));
    EXPECT_EQ(t.left, left);
}

// Text as a terminal shows it: each line end as CR LF.
std::string crlf(const std::string& text) {
    std::string shown;
    for (char c : text) {
        shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return shown;
}

struct hex_case {
    std::string line;
    std::uint16_t value;
    const char* echo;
};

const std::vector<hex_case> hex_cases = {
    {"1000\n", 0x1000, "1000"},
    {"9876\n", 0x9876, "9876"},
    {"9:1\n", 0x0009, "9"}, // the characters on either side of the digits and letters
    {"/1\n", 0, "0"},
    {"F@1\n", 0x000F, "F"},
    {"f`1\n", 0x000F, "F"},
    {"  1a2b\n", 0x1A2B, "1A2B"},
    {"AbCd\n", 0xABCD, "ABCD"},
    {"ffff\n", 0xFFFF, "FFFF"},
    {"12345\n", 0x1234, "1234"},
    {"00012\n", 0x0001, "1"},
    {"10 20\n", 0x0010, "10"},
    {"1g\n", 0x0001, "1"},
    {"0x10\n", 0, "0"},
    {"-5\n", 0, "0"},
    {"\t10\n", 0, "0"},
    {"\n", 0, "0"},
    {"    \n", 0, "0"},
    {"", 0, "0"},
    {"1000\r\n", 0x1000, "1000"},
    {"7\xC1"
     "2\n",
     0x0007, "7"},
    {"\xC1"
     "2\n",
     0, "0"},
    {"12", 0x0012, "12"}, // input that ends without a line end
    {std::string(74, ' ') + "1234\n", 0x1234, "1234"},
    {std::string(75, ' ') + "1234\n", 0x0123, "123"}, // only 78 characters are read
    {std::string(78, ' ') + "1234\n", 0, "0"},
    {std::string(200, ' ') + "1234\n", 0, "0"},
};

} // namespace

// The parse is given the line as zeq stores it: whole, for every line that
// fits the 78 characters that are read. The longer lines, cut by the read,
// are the end-to-end table's.
TEST(ParseHexWord, ValueOfTheTypedLine) {
    for (const hex_case& c : hex_cases) {
        if (c.line.size() <= 78) {
            EXPECT_EQ(parse_hex_word(c.line.c_str()), c.value) << '"' << c.line << '"';
        }
    }
}

// The parse looks at 80 characters at most, the line buffer's whole size.
TEST(ParseHexWord, LooksAtEightyCharactersAtMost) {
    EXPECT_EQ(parse_hex_word((std::string(79, ' ') + "1").c_str()), 1);
    EXPECT_EQ(parse_hex_word((std::string(80, ' ') + "1").c_str()), 0);
}

TEST(FixupEntry, PromptsReadsOneLineAndEchoes) {
    scratch_dir dir;
    const exe_layout s = one_relocation();
    write_file(dir / "PROG.EXE", build_exe(s));
    for (const hex_case& c : hex_cases) {
        SCOPED_TRACE('"' + c.line + '"');
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG", "/Q"}, .input = c.line});
        EXPECT_EQ(r.out,
                  names_lines("PROG.EXE", "PROG.BIN") + origin_line(0, 0) + prompt + c.echo + "\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s, c.value));
    }
}

TEST(FixupEntry, ClosedStandardInputGivesZero) {
    if (windows_build) {
        GTEST_SKIP() << "under Wine a Unix descriptor closed before the start is no closed "
                        "Windows handle: Wine hands it the next file it opens";
    }
    scratch_dir dir;
    const exe_layout s = one_relocation();
    write_file(dir / "PROG.EXE", build_exe(s));
    run_result r = run_zeq({.dir = dir.path, .args = {"PROG", "/Q"}}); // closed
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + origin_line(0, 0) + prompt + "0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "PROG.BIN"), s.image);
}

namespace {

// Standard inputs that are open but cannot be read, and what each needs kept
// open beside it (-1: nothing).
struct unreadable_input {
    const char* what;
    int fd;
    int kept_open = -1;
};

std::vector<unreadable_input> unreadable_inputs(const scratch_dir& dir) {
    ::mkdir((dir / "folder").c_str(), 0700);
    std::vector<unreadable_input> inputs = {
        {"opened for writing only, as by nohup or 0>file",
         ::open((dir / "w").c_str(), O_WRONLY | O_CREAT, 0600)},
        {"a directory, as by < /", ::open((dir / "folder").c_str(), O_RDONLY | O_DIRECTORY)},
    };
    // A terminal is read as one, a line a read, and refused the same way.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
        ::ptsname_r(master, name, sizeof name) == 0) {
        inputs.push_back({"a terminal opened for writing only, as by 0>/dev/tty",
                          ::open(name, O_WRONLY | O_NOCTTY), master});
    } else if (master >= 0) {
        ::close(master);
    }
    return inputs;
}

} // namespace

// A standard input that cannot be read is not an empty line: converting for
// segment 0 without a word said would be a wrong image reported as success.
TEST(FixupEntry, RefusesStandardInputThatCannotBeRead) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(one_relocation()));
    const std::string kept = "keep";
    write_file(dir / "PROG.BIN", bytes(kept.begin(), kept.end()));
    for (const unreadable_input& c : unreadable_inputs(dir)) {
        SCOPED_TRACE(c.what);
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}, .stdin_fd = c.fd});
        EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + origin_line(0, 0) + prompt +
                             "\nError: cannot read standard input\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "PROG.BIN"), bytes(kept.begin(), kept.end()));
        ::close(c.fd);
        ::close(c.kept_open);
    }
}

// On a terminal, where each print shows at once, the prompt's line is ended
// on its own, a print of one byte, before the refusal.
TEST(FixupEntry, RefusalEndsThePromptsLineOnATerminal) {
    SKIP_WITHOUT_A_SCREEN_APART();
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(one_relocation()));
    for (const unreadable_input& c : unreadable_inputs(dir)) {
        SCOPED_TRACE(c.what);
        run_result r = run_on_screen({.dir = dir.path, .args = {"PROG", "/Q"}, .stdin_fd = c.fd});
        const std::string tail = prompt + "\r\nError: cannot read standard input\r\n";
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), tail.size())), tail);
        EXPECT_EQ(r.status, 1);
        ::close(c.fd);
        ::close(c.kept_open);
    }
}

// Ctrl-D at the prompt ends the input: segment 0, and the run converts at
// once, without waiting for more keys.
TEST(FixupEntry, CtrlDAtThePromptGivesZero) {
    if (windows_build) {
        GTEST_SKIP() << "on a Windows console the end of input is Ctrl-Z and Enter";
    }
    if (const std::string why = terminal_missing(); !why.empty()) {
        SKIP_UNLESS_PROJECT_CI(why);
    }
    scratch_dir dir;
    const exe_layout s = one_relocation();
    write_file(dir / "PROG.EXE", build_exe(s));
    run_result r = run_on_terminal({.dir = dir.path, .args = {"PROG", "/Q"}, .input = "\x04"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(prompt + "0\r\n"), std::string::npos) << testing::PrintToString(r.out);
    EXPECT_EQ(read_file(dir / "PROG.BIN"), s.image);
}

// On a terminal the typed line is the whole answer: read to its end however
// long, so that nothing of it is left for the shell to run as a command, and
// ended by Ctrl-D as by Enter, with the echo on a line of its own. What the
// user typed after the line's end is the next line, left for the next reader.
// The terminal echoes the keys as they arrive, before zeq reads them.
TEST(FixupEntry, TypedLineIsTheWholeAnswer) {
    if (windows_build) {
        GTEST_SKIP() << "Wine's console keeps what zeq.exe leaves unread in a process of its own, "
                        "out of the test's reach, and ends the input with Ctrl-Z, not Ctrl-D";
    }
    if (const std::string why = terminal_missing(); !why.empty()) {
        SKIP_UNLESS_PROJECT_CI(why);
    }
    const std::string ones(78, '1');
    const std::string twos(100, '2');
    struct typed_case {
        std::string what;
        std::string typed;
        std::string screen; // after the prompt
        std::uint16_t value;
        std::string left;
    };
    std::vector<typed_case> cases = {
        {"an overlong line whose tail would be a command", ones + "echo INJECTED\n",
         ones + "echo INJECTED\r\n1111\r\n", 0x1111, ""},
        {"an overlong line ended by Ctrl-D", twos + "\x04", twos + "\r\n2222\r\n", 0x2222, ""},
        {"Ctrl-D after typed text", "10\x04", "10\r\n10\r\n", 0x0010, ""},
        {"Ctrl-D after one character", "5\x04", "5\r\n5\r\n", 0x0005, ""},
        {"the first 78 bytes count, as from a pipe", std::string(75, ' ') + "1234\n",
         std::string(75, ' ') + "1234\r\n123\r\n", 0x0123, ""},
        {"Ctrl-D twice: the second is the next reader's end of input", "10\x04\x04", "10\r\n10\r\n",
         0x0010, "\x04"},
        {"a pasted line with a line end inside", "1000\necho PASTED\n",
         "1000\r\necho PASTED\r\n1000\r\n", 0x1000, "echo PASTED\n"},
        {"a line typed ahead without its end", "ABC\nls", "ABC\r\nlsABC\r\n", 0x0ABC, "ls"},
    };
    // The longest lines a Linux terminal holds, 4095 characters before the
    // line's end, taken whole either way.
    const std::string longest(4095, '3');
    cases.push_back(
        {"the longest line, then Ctrl-D", longest + "\x04", longest + "\r\n3333\r\n", 0x3333, ""});
    cases.push_back(
        {"the longest line, then Enter", longest + "\n", longest + "\r\n3333\r\n", 0x3333, ""});
    scratch_dir dir;
    for (const typed_case& c : cases) {
        SCOPED_TRACE(c.what);
        const typed_answer t = type_at_the_prompt(dir, c.typed);
        EXPECT_EQ(t.run.out,
                  crlf(names_lines("PROG.EXE", "PROG.BIN") + origin_line(0, 0) + prompt) +
                      c.screen);
        expect_converted(t, c.value, c.left);
    }
}

#if ZEQ_WINDOWS_BUILD // a console is Windows' own: elsewhere the test is not there at all
// A Windows console in its line mode keeps what a read did not take of a line
// for the next read, the command prompt's once zeq.exe has ended: zeq.exe
// reads the typed line to its end, in several reads where it is long. Enter
// ends a line there, and the console's line end is CR LF.
TEST(FixupEntry, TypedLineIsTheWholeAnswerOnAConsole) {
    if (const std::string why = terminal_missing(); !why.empty()) {
        SKIP_UNLESS_PROJECT_CI(why);
    }
    struct typed_case {
        const char* what;
        std::string typed;
        const char* echo;
        std::uint16_t value;
        std::string left;
    };
    const typed_case cases[] = {
        {"an overlong line whose tail would be a command", std::string(78, '1') + "echo INJECTED\r",
         "1111", 0x1111, ""},
        {"a line longer than one read", std::string(9000, '3') + "\r", "3333", 0x3333, ""},
        {"a pasted line with a line end inside", "1000\recho PASTED\r", "1000", 0x1000,
         "echo PASTED\r\n"},
        {"a line typed ahead without its end", "ABC\rls", "ABC", 0x0ABC, "ls"},
    };
    scratch_dir dir;
    for (const typed_case& c : cases) {
        SCOPED_TRACE(c.what);
        const typed_answer t = type_at_the_prompt(dir, c.typed);
        // Wine draws the console's lines anew as they are typed: the echo
        // on a line of its own ends the screen.
        const std::string echo_line = "\r\n" + std::string(c.echo) + "\r\n";
        const std::string& out = t.run.out;
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), echo_line.size())), echo_line)
            << testing::PrintToString(
                   out.substr(out.size() - std::min<std::size_t>(out.size(), 200)));
        expect_converted(t, c.value, c.left);
    }
}
#endif

// Some callers hand over a pipe in non-blocking mode: the line is waited for,
// asleep: zeq waits two seconds for it, as a user takes time to type, and
// takes a small part of that in processor time, however loaded the machine;
// limited to a second of it, a zeq that spins is also ended.
TEST(FixupEntry, WaitsForTheLineOnANonBlockingPipe) {
    scratch_dir dir;
    const exe_layout s = one_relocation();
    write_file(dir / "PROG.EXE", build_exe(s));
    bool left_nonblocking = false;
    // A Unix limit would bind Wine itself, whose start takes processor time.
    auto limit_processor_time = [] {
        rlimit one_second{1, 1};
        ::setrlimit(RLIMIT_CPU, &one_second);
    };
    run_result r =
        run_answered({.dir = dir.path,
                      .args = {"PROG", "/Q"},
                      .input = "2345\n",
                      .setup = windows_build ? std::function<void()>() : limit_processor_time},
                     {.nonblocking = true,
                      .writer_stays = true,
                      .meanwhile = [] { std::this_thread::sleep_for(std::chrono::seconds(2)); },
                      .left_nonblocking = &left_nonblocking});
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + origin_line(0, 0) + prompt + "2345\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s, 0x2345));
    if (!windows_build) { // Wine's own start takes more
        EXPECT_LT(r.processor_time, std::chrono::milliseconds(250))
            << r.processor_time.count() << " us of processor time: it did not sleep";
    }
    // The mode is the caller's, shared with it: zeq leaves it as it was.
    EXPECT_TRUE(left_nonblocking);
}

// The end of a piped input ends the line: nothing is read past it. A FIFO
// gives the end while no writer holds it, and the bytes of a writer that
// opens it later are the next reader's.
TEST(FixupEntry, ReadsNothingPastTheEndOfPipedInput) {
    scratch_dir dir;
    const exe_layout s = one_relocation();
    write_file(dir / "PROG.EXE", build_exe(s));
    write_file(dir / "later", {'5', '\n'});
    const int later = ::open((dir / "later").c_str(), O_RDONLY); // shared with the child
    EXPECT_EQ(main_in_child(dir, {"PROG", "/Q"}, 0,
                            [&] {
                                ::dup2(later, 0);
                                follow_plan("read@stdin:1:zero");
                            }),
              names_lines("PROG.EXE", "PROG.BIN") + origin_line(0, 0) + prompt + "0\n");
    EXPECT_EQ(read_file(dir / "PROG.BIN"), s.image);
    EXPECT_EQ(::lseek(later, 0, SEEK_CUR), 0); // the writer's bytes wait for the next reader
    ::close(later);
}

// Standard input is read only when there are relocations, and then only up to
// the end of the first line, so a script can feed several runs from one stream.
TEST(FixupEntry, TakesNothingBehindTheFirstLine) {
    scratch_dir dir;
    exe_layout plain = one_relocation();
    plain.relocations.clear();
    write_file(dir / "PLAIN.EXE", build_exe(plain));
    write_file(dir / "PROG.EXE", build_exe(one_relocation()));
    write_file(dir / "input", {'2', '0', '\n', '3', '0', '\n'});

    int in = ::open((dir / "input").c_str(), O_RDONLY);
    run_result r = run_zeq({.dir = dir.path, .args = {"PLAIN", "/Q"}, .stdin_fd = in});
    EXPECT_EQ(r.out, names_lines("PLAIN.EXE", "PLAIN.BIN") + origin_line(0, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(::lseek(in, 0, SEEK_CUR), 0);
    r = run_zeq({.dir = dir.path, .args = {"PROG", "/Q"}, .stdin_fd = in});
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + origin_line(0, 0) + prompt + "20\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(::lseek(in, 0, SEEK_CUR), 3);
    ::close(in);
}

// What decides how the line is read is standard input alone: a report on a
// terminal, with the answer from a file, still takes one line and nothing
// behind it.
TEST(FixupEntry, TakesNothingBehindTheFirstLineWhenTheReportIsOnATerminal) {
    SKIP_WITHOUT_A_SCREEN_APART();
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(one_relocation()));
    write_file(dir / "input", {'2', '0', '\n', '3', '0', '\n'});
    int in = ::open((dir / "input").c_str(), O_RDONLY);
    run_result r = run_on_screen({.dir = dir.path, .args = {"PROG", "/Q"}, .stdin_fd = in});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(::lseek(in, 0, SEEK_CUR), 3);
    ::close(in);
}

// Two runs share one stream, each taking its line and nothing behind it,
// whatever the line ends with: CR LF is two bytes of the line, a line of 77
// characters before CR LF leaves the LF to the next run, and 1Ah is one more
// byte, no end of input, on Windows as on Linux.
TEST(FixupEntry, OneStreamFeedsTwoRunsLineByLine) {
    scratch_dir dir;
    const exe_layout s = one_relocation();
    write_file(dir / "A.EXE", build_exe(s));
    write_file(dir / "B.EXE", build_exe(s));
    const std::string long_line = std::string(73, ' ') + "1000"; // 77 characters
    struct stream_case {
        const char* what;
        std::string input;
        const char* first_echo;
        const char* second_echo;
    };
    const stream_case cases[] = {
        {"CR LF lines", "1000\r\n2000\r\n", "1000", "2000"},
        {"76 characters before CR LF", long_line.substr(1) + "\r\n2000\r\n", "1000", "2000"},
        {"77 characters before CR LF", long_line + "\r\n2000\r\n", "1000", "0"},
        {"1Ah inside the first line",
         "\x1a"
         "1000\n2000\n",
         "0", "2000"},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "input", bytes(c.input.begin(), c.input.end()));
        int in = ::open((dir / "input").c_str(), O_RDONLY);
        const std::string lines[] = {c.first_echo, c.second_echo};
        int run_number = 0;
        for (const char* name : {"A", "B"}) {
            run_result r = run_zeq({.dir = dir.path, .args = {name, "/Q"}, .stdin_fd = in});
            EXPECT_EQ(r.out, names_lines(std::string(name) + ".EXE", std::string(name) + ".BIN") +
                                 origin_line(0, 0) + prompt + lines[run_number++] + "\n");
            EXPECT_EQ(r.status, 0);
        }
        ::close(in);
    }
}

TEST(FixupEntry, TableAtEitherEndOfTheGap) {
    struct table_case {
        const char* what;
        std::uint16_t header_paragraphs;
        std::uint16_t ip;
        std::uint16_t reloc_offset;
    };
    const table_case cases[] = {
        {"right behind the header", 0x20, 0x0000, 0x001C},
        {"header and table end together at the origin", 0x02, 0x0000, 0x001C},
        {"ending at the origin in the load image", 0x02, 0x0100, 0x0120 - 8},
    };
    scratch_dir dir;
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.what);
        exe_layout s;
        s.header_paragraphs = c.header_paragraphs;
        s.ip = c.ip;
        s.reloc_offset = c.reloc_offset;
        s.image = pattern_bytes(0x300);
        s.relocations = c.header_paragraphs == 0x02 && c.ip == 0
                            ? std::vector<relocation>{{0x0020, 0x0000}}
                            : std::vector<relocation>{{0x0120, 0x0000}, {0x0001, 0x0013}};
        write_file(dir / "PROG.EXE", build_exe(s));
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG", "/Q"}, .input = "ABC\n"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s, 0xABC));
    }
}

TEST(FixupEntry, RefusesATableOutsideTheBytesInFrontOfTheOrigin) {
    struct table_case {
        const char* what;
        std::uint16_t reloc_offset;
        std::uint16_t ip;
        std::string origin;
    };
    const table_case cases[] = {
        {"inside the fixed header", 0x0018, 0x0000, origin_line(0, 0)},
        {"at offset 0", 0x0000, 0x0000, origin_line(0, 0)},
        {"one byte past the origin", 0x0200 - 7, 0x0000, origin_line(0, 0)},
        {"behind the origin", 0x0300, 0x0100, origin_line(0, 0x100)},
    };
    scratch_dir dir;
    const std::string kept = "keep";
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.what);
        exe_layout s;
        s.ip = c.ip;
        s.image = pattern_bytes(0x400);
        s.relocations = {{0x0010, 0x0000}, {0x0020, 0x0000}};
        bytes file = build_exe(s);
        // Point e_lfarlc elsewhere, after the builder has laid the table.
        put_word(file, 24, c.reloc_offset);
        write_file(dir / "PROG.EXE", file);
        write_file(dir / "PROG.BIN", bytes(kept.begin(), kept.end()));
        write_file(dir / "input", {'1', '\n'});
        int in = ::open((dir / "input").c_str(), O_RDONLY);
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}, .stdin_fd = in});
        EXPECT_EQ(::lseek(in, 0, SEEK_CUR), 0);
        ::close(in);
        EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + c.origin +
                             "Error: relocation table outside the header of PROG.EXE\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "PROG.BIN"), bytes(kept.begin(), kept.end()));
    }
}

// On a terminal the prompt must be on the screen before the user types.
TEST(FixupEntry, PromptShowsOnATerminalBeforeInput) {
    if (const std::string why = terminal_missing(); !why.empty()) {
        SKIP_UNLESS_PROJECT_CI(why);
    }
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(one_relocation()));
    // Enter is a line feed on a Unix terminal, a carriage return on a console.
    run_result r = run_on_terminal(
        {.dir = dir.path, .args = {"PROG", "/Q"}, .input = windows_build ? "1000\r" : "1000\n"});
    EXPECT_EQ(r.status, 0);
    // The prompt, then the typed line as the terminal echoes it and zeq's echo.
    EXPECT_NE(r.out.find(prompt), std::string::npos) << testing::PrintToString(r.out);
    EXPECT_NE(r.out.find("1000\r\n1000\r\n"), std::string::npos) << testing::PrintToString(r.out);
}
