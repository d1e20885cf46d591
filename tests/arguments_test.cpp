// The command line: the quiet switch, the roles of the arguments, the names.
#include "arguments.h"
#include "run_scenarios.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// The whole command line as a user types it, and the names it gives.
struct name_case {
    std::vector<std::string> args;
    std::string source;
    std::string dest;
};

const std::vector<name_case> name_cases = {
    {{"PROG"}, "PROG.EXE", "PROG.BIN"},
    {{"prog.com"}, "prog.com", "prog.BIN"},
    {{"A.B.C"}, "A.B.C", "A.B.BIN"},
    {{"PROG", "OUT"}, "PROG.EXE", "OUT.BIN"},
    {{"PROG", "OUT.IMG"}, "PROG.EXE", "OUT.IMG"},
    {{"PROG", ""}, "PROG.EXE", ".BIN"}, // an empty destination, as from an unset "$OUT"
    {{"..\\PROG"}, "..\\PROG", "..BIN"},
    {{"SUB.DIR\\PROG"}, "SUB.DIR\\PROG", "SUB.BIN"},
    {{"sub.dir/prog"}, "sub.dir/prog", "sub.BIN"},
    {{"/q", "PROG"}, "PROG.EXE", "PROG.BIN"},
    {{"PROG", "-Q"}, "PROG.EXE", "PROG.BIN"},
    {{"-q", "PROG", "OUT"}, "PROG.EXE", "OUT.BIN"},
    {{"PROG", "/Q", "OUT"}, "PROG.EXE", "OUT.BIN"},
    {{"PROG", "OUT", "/q"}, "PROG.EXE", "OUT.BIN"},
    {{"PROG", "/QQ"}, "PROG.EXE", "/QQ.BIN"},
    {{"PROG", "Q"}, "PROG.EXE", "Q.BIN"},
    {{"/Q", "/Q"}, "/Q.EXE", "/Q.BIN"},
    {{"/Q", "PROG", "/Q"}, "PROG.EXE", "/Q.BIN"},
    {{std::string(200, 'n')}, std::string(200, 'n') + ".EXE", std::string(200, 'n') + ".BIN"},
    // Lines longer than the report's 4 KiB block, and one that fits only once it is emptied.
    {{std::string(5000, 'n')}, std::string(5000, 'n') + ".EXE", std::string(5000, 'n') + ".BIN"},
    {{std::string(3000, 'n')}, std::string(3000, 'n') + ".EXE", std::string(3000, 'n') + ".BIN"},
    // Name lines of one byte under the block, exactly the block and one over:
    // "ZEQ  : Source file = " is 21 bytes, the name 4073 to 4075, the line end 1.
    {{std::string(4069, 'n')}, std::string(4069, 'n') + ".EXE", std::string(4069, 'n') + ".BIN"},
    {{std::string(4070, 'n')}, std::string(4070, 'n') + ".EXE", std::string(4070, 'n') + ".BIN"},
    {{std::string(4071, 'n')}, std::string(4071, 'n') + ".EXE", std::string(4071, 'n') + ".BIN"},
};

} // namespace

TEST(Arguments, DefaultExtensionOnlyWithoutAnyDot) {
    struct extension_case {
        const char* name;
        const char* ext;
        const char* result;
    };
    const extension_case cases[] = {
        {"PROG", ".EXE", "PROG.EXE"},     {"prog.com", ".EXE", "prog.com"},
        {"OUT", ".BIN", "OUT.BIN"},       {"OUT.IMG", ".BIN", "OUT.IMG"},
        {"..\\PROG", ".EXE", "..\\PROG"}, {"sub.dir/prog", ".EXE", "sub.dir/prog"},
        {"./prog", ".EXE", "./prog"},     {"", ".BIN", ".BIN"},
        {"/QQ", ".BIN", "/QQ.BIN"},
    };
    for (const extension_case& c : cases) {
        char* name = with_default_extension(c.name, c.ext);
        EXPECT_STREQ(name, c.result) << c.name;
        std::free(name);
    }
}

TEST(Arguments, DestinationNameFromTheSourcesLastDot) {
    struct dest_case {
        const char* source;
        const char* dest;
    };
    const dest_case cases[] = {
        {"PROG.EXE", "PROG.BIN"}, {"prog.com", "prog.BIN"},     {"A.B.C", "A.B.BIN"},
        {"..\\PROG", "..BIN"},    {"SUB.DIR\\PROG", "SUB.BIN"}, {"sub.dir/prog", "sub.BIN"},
        {"./prog", ".BIN"},       {"/Q.EXE", "/Q.BIN"},         {"PROG", "PROG.BIN"},
    };
    for (const dest_case& c : cases) {
        char* dest = derive_dest_name(c.source);
        EXPECT_STREQ(dest, c.dest) << c.source;
        std::free(dest);
    }
    // Longer than 64 KiB, as a Linux argument may be (up to 128 KiB).
    const std::string long_name(70000, 'n');
    char* dest = derive_dest_name((long_name + ".EXE").c_str());
    EXPECT_EQ(std::string(dest), long_name + ".BIN");
    std::free(dest);
}

TEST(Arguments, RolesAroundTheSwitch) {
    struct role_case {
        int count, switch_position;
        int source_arg, dest_arg;
    };
    const role_case cases[] = {
        {1, 0, 1, 0}, {2, 0, 1, 2}, {2, 1, 2, 0}, {2, 2, 1, 0},
        {3, 1, 2, 3}, {3, 2, 1, 3}, {3, 3, 1, 2},
    };
    for (role_case c : cases) {
        argument_roles roles = choose_arguments(c.count, c.switch_position);
        SCOPED_TRACE(testing::Message()
                     << c.count << " arguments, switch at " << c.switch_position);
        EXPECT_TRUE(roles.valid);
        EXPECT_EQ(roles.source_arg, c.source_arg);
        EXPECT_EQ(roles.dest_arg, c.dest_arg);
    }
}

TEST(Arguments, WrongCountsAreRefused) {
    struct count_case {
        int count;
        int switch_position;
    };
    for (count_case c : {count_case{0, 0}, {3, 0}, {5, 0}, {1, 1}, {4, 1}, {4, 4}}) {
        EXPECT_FALSE(choose_arguments(c.count, c.switch_position).valid)
            << c.count << " arguments, switch at " << c.switch_position;
    }
}

TEST(Arguments, HelpAndVersionOnlyAsTheSoleArgument) {
    struct request_case {
        std::vector<const char*> args;
        command_request request;
    };
    const request_case cases[] = {
        {{"--help"}, command_request::usage},
        {{"-h"}, command_request::usage},
        {{"-?"}, command_request::usage},
        {{"/?"}, command_request::usage},
        {{"--version"}, command_request::version},
        {{"-H"}, command_request::convert},
        {{"--HELP"}, command_request::convert},
        {{"/h"}, command_request::convert},
        {{"-v"}, command_request::convert},
        {{"--help "}, command_request::convert},
        {{"PROG"}, command_request::convert},
        {{}, command_request::convert},
        {{"--help", "PROG"}, command_request::convert},
        {{"PROG", "--help"}, command_request::convert},
        {{"--version", "/Q"}, command_request::convert},
    };
    for (const request_case& c : cases) {
        std::vector<const char*> argv = {"zeq"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(find_request(static_cast<int>(argv.size()), argv.data()), c.request)
            << testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end()));
    }
}

TEST(Arguments, QuietSwitchIsExactlyTwoCharacters) {
    for (const char* text : {"/Q", "/q", "-Q", "-q"}) {
        const char* argv[] = {"zeq", "X", text};
        EXPECT_EQ(find_quiet_switch(3, argv), 2) << text;
    }
    for (const char* text : {"/QQ", "Q", "/", "-", "--q", "\\Q", "/Q ", ""}) {
        const char* argv[] = {"zeq", text};
        EXPECT_EQ(find_quiet_switch(2, argv), 0) << text;
    }
    // Argument 0 is the command's own name, whatever it is.
    const char* named_like_the_switch[] = {"-q", "PROG", "/Q"};
    EXPECT_EQ(find_quiet_switch(3, named_like_the_switch), 2);
}

// The names are reported before the source is opened, so a missing source
// shows both name lines followed by the open failure.
TEST(CommandLine, ReportsNamesThenTheMissingSource) {
    scratch_dir dir;
    for (const name_case& c : name_cases) {
        SCOPED_TRACE(c.args[0]);
        run_result r = run_zeq({.dir = dir.path, .args = c.args});
        EXPECT_EQ(r.out, names_lines(c.source, c.dest) + "Error: cannot open " + c.source + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(file_exists(dir / c.dest));
    }
}

TEST(CommandLine, WrongCountPrintsUsage) {
    scratch_dir dir;
    const std::vector<std::vector<std::string>> cases = {
        {}, {"/Q"}, {"A", "B", "C"}, {"A", "B", "C", "D"}, {"A", "/q", "B", "C"}};
    for (const auto& args : cases) {
        run_result r = run_zeq({.dir = dir.path, .args = args});
        EXPECT_EQ(r.out, banner() + "Usage: ZEQ source [dest] [/Q] \n");
        EXPECT_EQ(r.status, 1);
    }
}

// Asked for, the usage and the banner are a success, and no file is made;
// anywhere but alone, the same words are names as before.
TEST(CommandLine, HelpAndVersionAsUsersType) {
    scratch_dir dir;
    const std::string usage = "Usage: ZEQ source [dest] [/Q] \n";
    struct help_case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const help_case cases[] = {
        {{"--help"}, banner() + usage, 0},
        {{"-h"}, banner() + usage, 0},
        {{"-?"}, banner() + usage, 0},
        {{"/?"}, banner() + usage, 0},
        {{"--version"}, banner(), 0},
        {{"--help", "/Q"},
         names_lines("--help.EXE", "--help.BIN") + "Error: cannot open --help.EXE\n",
         1},
        {{"-h", "OUT"}, names_lines("-h.EXE", "OUT.BIN") + "Error: cannot open -h.EXE\n", 1},
        {{"--version", "A", "B"}, banner() + usage, 1},
    };
    for (const help_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        run_result r = run_zeq({.dir = dir.path, .args = c.args});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "zeq left a file behind";
    }
}

// A name outside any ANSI code page, as users of other scripts give: opened,
// created and reported byte for byte as given, in UTF-8.
TEST(CommandLine, NameOutsideTheAnsiCodePage) {
    scratch_dir dir;
    const exe_layout s = small_program();
    write_file(dir / "\u7a0b\u5e8f.EXE", build_exe(s));
    run_result r = run_zeq({.dir = dir.path, .args = {"\u7a0b\u5e8f", "/Q"}});
    EXPECT_EQ(r.out, names_lines("\u7a0b\u5e8f.EXE", "\u7a0b\u5e8f.BIN") + origin_line(0, 0x100));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "\u7a0b\u5e8f.BIN"), image_from_entry(s));
}

// On a console the names show as given whatever its code page: zeq.exe hands
// the console its own UTF-16 text, and not UTF-8 bytes that code page 437
// would show as "\u00e7\u00a8\u2039\u00e5\u00ba\u008f". On Linux the terminal shows the bytes.
TEST(CommandLine, NameOutsideTheAnsiCodePageOnAConsole) {
    if (const std::string why = terminal_missing(); !why.empty()) {
        SKIP_UNLESS_PROJECT_CI(why);
    }
    scratch_dir dir;
    exe_layout s = small_program();
    s.relocations = {{0x0200, 0x0000}}; // so that zeq asks, and the launcher answers
    write_file(dir / "\u7a0b\u5e8f.EXE", build_exe(s));
    run_result r = run_on_terminal({.dir = dir.path,
                                    .args = {"\u7a0b\u5e8f", "/Q"},
                                    .input = windows_build ? "1000\r" : "1000\n"},
                                   437);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("ZEQ  : Source file = \u7a0b\u5e8f.EXE\r\n"), std::string::npos)
        << testing::PrintToString(r.out);
    EXPECT_NE(r.out.find("ZEQ  : Dest.  file = \u7a0b\u5e8f.BIN\r\n"), std::string::npos)
        << testing::PrintToString(r.out);
    EXPECT_EQ(read_file(dir / "\u7a0b\u5e8f.BIN"), image_from_entry(s, 0x1000));
}

// A name of line ends alone, as long as a Windows command line can hold in
// "z P NAME /Q": the destination's line on the console is over 65,535
// characters once every LF has become CR LF, and shows whole, every line end
// in its place. No system takes it as a file's name.
TEST(CommandLine, NameOfLineEndsAsLongAsACommandLineOnAConsole) {
    if (const std::string why = terminal_missing(); !why.empty()) {
        SKIP_UNLESS_PROJECT_CI(why);
    }
    scratch_dir dir;
    exe_layout s = small_program();
    s.relocations = {{0x0200, 0x0000}}; // so that zeq asks, and the launcher answers
    write_file(dir / "P.EXE", build_exe(s));
    const std::size_t line_ends = longest_command_line - std::string("z P  /Q").size();
    run_result r = run_on_terminal_with_longest_line(
        {.dir = dir.path, .args = {"P", "\n", "/Q"}, .input = windows_build ? "1000\r" : "1000\n"});
    EXPECT_EQ(r.status, 1);
    std::string shown_name;
    for (std::size_t i = 0; i < line_ends; ++i) {
        shown_name += "\r\n";
    }
    shown_name += ".BIN\r\n";
    // Wine draws a line's trailing blank as the end of the line erased.
    const std::string blank = windows_build ? "" : " ";
    EXPECT_NE(r.out.find("ZEQ  : Dest.  file =" + blank + shown_name), std::string::npos)
        << r.out.size();
    EXPECT_NE(r.out.find("Error: cannot open" + blank + shown_name), std::string::npos)
        << r.out.size();
    EXPECT_EQ(r.out.size(), r.out.rfind(shown_name) + shown_name.size())
        << "a line after the error";
}
