// The process entry on Linux and other POSIX systems, whose arguments are
// the bytes as given: UTF-8 on any current system.
#include "run_steps.h"

int main(int argc, char** argv) {
    return zeq_main(argc, argv);
}
