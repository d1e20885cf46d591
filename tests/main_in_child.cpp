// zeq's steps in a child of the test: gtest's death test in its "fast" style,
// so that the child works in the test's own folder and sees its wrappers.
#include "main_in_child.h"

#include "run_steps.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr unsigned child_limit_seconds = 10;
char overrun_text[200];

void report_overrun(int) {
    ::write(2, overrun_text, std::strlen(overrun_text));
    ::_exit(124);
}

/// Ends the child with status 124 and "what did not end within 10 s" on
/// standard error, should the steps it runs hang.
void limit_the_child(const char* what) {
    std::snprintf(overrun_text, sizeof overrun_text, "%s did not end within %u s\n", what,
                  child_limit_seconds);
    std::signal(SIGALRM, report_overrun);
    ::alarm(child_limit_seconds);
}

// The child's side: standard output into report, standard input from the
// null device, in dir, under the limit; steps that return end it with 0.
[[noreturn]] void run_steps_here(const scratch_dir& dir, const std::string& report,
                                 const std::function<void()>& steps) {
    limit_the_child("zeq's steps in the test's child");
    ::dup2(::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 1);
    ::dup2(::open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
    if (::chdir(dir.path.c_str()) != 0) {
        std::_Exit(125);
    }
    steps();
    std::exit(0);
}

std::string report_of(const std::string& report) {
    const bytes shown = read_file(report);
    ::unlink(report.c_str());
    return std::string(shown.begin(), shown.end());
}

// zeq_main's arguments, argument 0 included, as the system hands them over.
struct main_arguments {
    std::vector<std::string> words;
    std::vector<char*> argv;
    explicit main_arguments(const std::vector<std::string>& args) : words{"zeq"} {
        words.insert(words.end(), args.begin(), args.end());
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
    }
};

} // namespace

std::string steps_in_child(const scratch_dir& dir, int status, const std::function<void()>& steps) {
    const std::string report = dir / ".steps-report";
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(run_steps_here(dir, report, steps), testing::ExitedWithCode(status), "");
    return report_of(report);
}

child_ending main_in_child_ending(const scratch_dir& dir, const std::vector<std::string>& args,
                                  const std::function<void()>& arm) {
    const std::string report = dir / ".steps-report";
    main_arguments arguments(args);
    pid_t child = ::fork();
    if (child == 0) {
        run_steps_here(dir, report, [&] {
            arm();
            zeq_main(static_cast<int>(arguments.words.size()), arguments.argv.data());
        });
    }
    int status = 0;
    child_ending ending;
    if (child > 0 && ::waitpid(child, &status, 0) == child) {
        ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    ending.report = report_of(report);
    return ending;
}

std::string main_in_child(const scratch_dir& dir, const std::vector<std::string>& args, int status,
                          const std::function<void()>& arm) {
    main_arguments arguments(args);
    return steps_in_child(dir, status, [&] {
        if (arm) {
            arm();
        }
        zeq_main(static_cast<int>(arguments.words.size()), arguments.argv.data());
    });
}
