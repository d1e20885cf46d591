// The command line: the quiet switch, the roles of the arguments, the names.
#include "driver.h"
#include "run_zeq.h"

#include <gtest/gtest.h>

namespace {

struct name_case {
    std::vector<std::string> args;
    int quiet;
    std::string source;
    std::string dest;
};

const std::vector<name_case> name_cases = {
    {{"PROG"}, 0, "PROG.EXE", "PROG.BIN"},
    {{"prog.com"}, 0, "prog.com", "prog.BIN"},
    {{"A.B.C"}, 0, "A.B.C", "A.B.BIN"},
    {{"PROG", "OUT"}, 0, "PROG.EXE", "OUT.BIN"},
    {{"PROG", "OUT.IMG"}, 0, "PROG.EXE", "OUT.IMG"},
    {{"..\\PROG"}, 0, "..\\PROG", "..BIN"},
    {{"SUB.DIR\\PROG"}, 0, "SUB.DIR\\PROG", "SUB.BIN"},
    {{"sub.dir/prog"}, 0, "sub.dir/prog", "sub.BIN"},
    {{"/q", "PROG"}, 1, "PROG.EXE", "PROG.BIN"},
    {{"PROG", "-Q"}, 1, "PROG.EXE", "PROG.BIN"},
    {{"-q", "PROG", "OUT"}, 1, "PROG.EXE", "OUT.BIN"},
    {{"PROG", "/Q", "OUT"}, 1, "PROG.EXE", "OUT.BIN"},
    {{"PROG", "OUT", "/q"}, 1, "PROG.EXE", "OUT.BIN"},
    {{"PROG", "/QQ"}, 0, "PROG.EXE", "/QQ.BIN"},
    {{"PROG", "Q"}, 0, "PROG.EXE", "Q.BIN"},
    {{"/Q", "/Q"}, 1, "/Q.EXE", "/Q.BIN"},
    {{"/Q", "PROG", "/Q"}, 1, "PROG.EXE", "/Q.BIN"},
    {{std::string(200, 'n')}, 0, std::string(200, 'n') + ".EXE", std::string(200, 'n') + ".BIN"},
};

std::vector<const char*> argv_of(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"zeq"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    return argv;
}

} // namespace

TEST(Arguments, DeriveSwitchAndNames) {
    for (const name_case& c : name_cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<const char*> argv = argv_of(c.args);
        int position = find_quiet_switch(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(position != 0, c.quiet == 1);
        argument_roles roles = choose_arguments(static_cast<int>(c.args.size()), position);
        ASSERT_TRUE(roles.valid);
        std::string source = with_default_extension(argv[roles.source_arg], ".EXE");
        std::string dest = roles.dest_arg != 0
                               ? with_default_extension(argv[roles.dest_arg], ".BIN")
                               : derive_dest_name(source);
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(dest, c.dest);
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

TEST(Arguments, QuietSwitchIsExactlyTwoCharacters) {
    for (const char* text : {"/Q", "/q", "-Q", "-q"}) {
        const char* argv[] = {"zeq", "X", text};
        EXPECT_EQ(find_quiet_switch(3, argv), 2) << text;
    }
    for (const char* text : {"/QQ", "Q", "/", "-", "--q", "\\Q", "/Q ", ""}) {
        const char* argv[] = {"zeq", text};
        EXPECT_EQ(find_quiet_switch(2, argv), 0) << text;
    }
}

// The names are reported before the source is opened, so a missing source
// shows both name lines followed by the open failure.
TEST(CommandLine, ReportsNamesThenTheMissingSource) {
    scratch_dir dir;
    for (const name_case& c : name_cases) {
        SCOPED_TRACE(c.args[0]);
        run_result r = run_zeq(dir.path, c.args);
        EXPECT_EQ(r.out, names_lines(c.source, c.dest) + "Error: cannot open " + c.source + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(file_exists(dir / c.dest));
    }
}

TEST(CommandLine, WrongCountPrintsUsage) {
    scratch_dir dir;
    const std::vector<std::vector<std::string>> cases = {
        {}, {"/Q"}, {"A", "B", "C"}, {"A", "B", "C", "D"}, {"A", "/q", "B", "C"}};
    for (const auto& args : cases) {
        run_result r = run_zeq(dir.path, args);
        EXPECT_EQ(r.out, banner() + "Usage: ZEQ source [dest] [/Q] \n");
        EXPECT_EQ(r.status, 1);
    }
}
