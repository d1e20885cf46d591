// Linked into the fuzzing build only, with read wrapped: the fuzzer leaves
// standard input empty, so the segment line is served from ZEQ_FUZZ_LINE
// (default "1000\n") instead. Every other read goes to the system.
#include <cstdlib>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    if (fd != STDIN_FILENO) {
        return __real_read(fd, buffer, count);
    }
    static const char* line =
        std::getenv("ZEQ_FUZZ_LINE") ? std::getenv("ZEQ_FUZZ_LINE") : "1000\n";
    static size_t served = 0;
    size_t left = std::strlen(line) - served;
    size_t n = count < left ? count : left;
    std::memcpy(buffer, line + served, n);
    served += n;
    return static_cast<ssize_t>(n);
}
