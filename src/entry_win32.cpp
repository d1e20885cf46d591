// The process entry on Windows: wmain, as -municode builds it, which gets the
// arguments as UTF-16 from the C run-time, so that a name in any script
// arrives whole; command_line makes UTF-8 of them once the run has begun.
#include "driver.h"

extern wchar_t** wide_arguments;

int wmain(int argc, wchar_t** argv) {
    wide_arguments = argv;
    return zeq_main(argc, nullptr);
}
