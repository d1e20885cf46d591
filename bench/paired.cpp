// Times two commands side by side for images so small that a run takes about
// a millisecond: each pair starts the one and then the other, in turns that
// alternate which goes first, so that both meet the same machine, and the
// figures are the medians of each command's wall times and of the pairs'
// ratios. Standard input comes from a file, standard output and error go to
// the null device.
//
//   paired RUNS STDIN -- COMMAND A... -- COMMAND B...
//
// Prints "median_a median_b median_ratio" in seconds, seconds, B / A.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One run of argv, its wall time in seconds; a failed run ends the bench.
double run_once(char* const* argv, const char* input) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    double start = now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "paired: cannot start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double took = now() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "paired: %s failed\n", argv[0]);
        std::exit(1);
    }
    return took;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 7 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: paired RUNS STDIN -- COMMAND A... -- COMMAND B...\n");
        return 1;
    }
    int runs = std::atoi(argv[1]);
    const char* input = argv[2];
    int split = 4;
    while (split < argc && std::strcmp(argv[split], "--") != 0) {
        ++split;
    }
    if (runs < 1 || split == 4 || split + 1 >= argc) {
        std::fprintf(stderr, "paired: needs RUNS >= 1 and two commands\n");
        return 1;
    }
    argv[split] = nullptr; // ends command A; command B is ended by argv[argc]
    char* const* a = argv + 4;
    char* const* b = argv + split + 1;
    for (int warm = 0; warm < 5; ++warm) {
        run_once(a, input);
        run_once(b, input);
    }
    std::vector<double> times_a, times_b, ratios;
    for (int i = 0; i < runs; ++i) {
        double ta = 0, tb = 0;
        if (i % 2 == 0) {
            ta = run_once(a, input);
            tb = run_once(b, input);
        } else {
            tb = run_once(b, input);
            ta = run_once(a, input);
        }
        times_a.push_back(ta);
        times_b.push_back(tb);
        ratios.push_back(tb / ta);
    }
    std::printf("%.6f %.6f %.4f\n", median(times_a), median(times_b), median(ratios));
    return 0;
}
