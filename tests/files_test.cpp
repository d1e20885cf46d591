// The files around a run: a destination that is the source under another
// name is refused, and a created destination gets the user's usual mode.
#include "run_zeq.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

exe_layout small_program() {
    exe_layout s;
    s.image = pattern_bytes(3000);
    return s;
}

} // namespace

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
    };
    const same_case cases[] = {
        {{"PROG.EXE", "./PROG.EXE"}, "PROG.EXE", "./PROG.EXE"},
        {{"PROG.EXE", "HARD"}, "PROG.EXE", "HARD.BIN"},
        {{"PROG.EXE", "SOFT.BIN", "/Q"}, "PROG.EXE", "SOFT.BIN"},
        {{"sub/PROG.EXE", dir / "PROG.EXE"}, "sub/PROG.EXE", dir / "PROG.EXE"},
        {{"HARD.BIN"}, "HARD.BIN", "HARD.BIN"}, // the derived name is the source itself
    };
    for (const same_case& c : cases) {
        SCOPED_TRACE(c.dest);
        run_result r = run_zeq(dir.path, c.args, "1000\n");
        EXPECT_EQ(r.out, names_lines(c.source, c.dest) + "Error: destination is the same file as " +
                             c.source + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "PROG.EXE"), file);
    }
}

TEST(Destination, CreatedWithTheUsersMode) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(small_program()));
    for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
        ::unlink((dir / "PROG.BIN").c_str());
        mode_t old = ::umask(mask);
        run_result r = run_zeq(dir.path, {"PROG", "/Q"});
        ::umask(old);
        ASSERT_EQ(r.status, 0) << r.out;
        struct stat status {};
        ASSERT_EQ(::stat((dir / "PROG.BIN").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
    }
}

TEST(Destination, ExistingFileIsReplacedWhole) {
    scratch_dir dir;
    exe_layout s = small_program();
    write_file(dir / "PROG.EXE", build_exe(s));
    write_file(dir / "OUT.IMG", pattern_bytes(10000, 7));
    run_result r = run_zeq(dir.path, {"PROG", "OUT.IMG", "/Q"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "OUT.IMG"), s.image);
}
