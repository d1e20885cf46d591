// The test binary's entry: the process's own settings, made once, then every test.
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

int main(int argc, char** argv) {
    // A zeq that ends early leaves the test writing into a pipe without a
    // reader: that must be an error the test sees (EPIPE), not its end.
    std::signal(SIGPIPE, SIG_IGN);
    // Standard descriptors that ctest or a caller left closed would be handed
    // out to the files the tests open, and from there to zeq by accident.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDWR) != fd) {
            return 2;
        }
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
