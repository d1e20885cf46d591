// closed-handles.exe PROGRAM ARGS...: starts PROGRAM with every standard
// handle invalid, as a Windows caller may, and ends with its exit status.
// It lets the tests under Wine leave zeq.exe's standard handles closed.
#include "run_and_wait.h"

#include <string>

int wmain(int argc, wchar_t** argv) {
    std::wstring command = command_from(argc, argv, 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = INVALID_HANDLE_VALUE;
    return run_and_wait(command.data(), startup, FALSE);
}
