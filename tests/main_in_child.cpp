// zeq_main in a child of the test: gtest's death test in its "fast" style,
// so that the child works in the test's own folder and sees its wrappers.
#include "main_in_child.h"

#include "driver.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

std::string main_in_child(const scratch_dir& dir, const std::vector<std::string>& args, int status,
                          const std::function<void()>& arm) {
    const std::string report = dir / ".main-report";
    GTEST_FLAG_SET(death_test_style, "fast");
    auto run = [&] {
        ::dup2(::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 1);
        if (::chdir(dir.path.c_str()) != 0) {
            std::_Exit(125);
        }
        std::vector<std::string> words = {"zeq"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        if (arm) {
            arm();
        }
        zeq_main(static_cast<int>(words.size()), argv.data());
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(status), "");
    const bytes shown = read_file(report);
    ::unlink(report.c_str());
    return std::string(shown.begin(), shown.end());
}
