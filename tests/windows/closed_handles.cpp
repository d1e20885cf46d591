// closed-handles.exe PROGRAM ARGS...: starts PROGRAM with every standard
// handle invalid, as a Windows caller may, and ends with its exit status.
// It lets the tests under Wine leave zeq.exe's standard handles closed.
#include <string>
#include <windows.h>

int main(int argc, char** argv) {
    std::string command;
    for (int i = 1; i < argc; ++i) {
        command += (i > 1 ? " \"" : "\"") + std::string(argv[i]) + "\"";
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return 126;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 125;
    ::GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
