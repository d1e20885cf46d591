// The start that the tests' small Windows programs share: a command line
// started as a child, waited for, and its exit status handed back.
#pragma once

#include <string>
#include <windows.h>

/// The command line of the program that argv names from argv[first] on,
/// each argument quoted.
inline std::wstring command_from(int argc, wchar_t** argv, int first) {
    std::wstring command;
    for (int i = first; i < argc; ++i) {
        command += (i > first ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    }
    return command;
}

/// Starts command with startup, waits for it and returns its exit status;
/// 126 when it cannot start, 125 when its status cannot be read. The program
/// is application where one is given, else the command's first word.
inline int run_and_wait(wchar_t* command, STARTUPINFOW& startup, BOOL inherit_handles,
                        const wchar_t* application = nullptr) {
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application, command, nullptr, nullptr, inherit_handles, 0, nullptr,
                          nullptr, &startup, &process)) {
        return 126;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 125;
    ::GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
