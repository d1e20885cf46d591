// longest-command-line.exe PROGRAM ARGS...: starts PROGRAM on its console as a
// caller may that names it "z" (zeq.exe copied to z.exe): the command line is
// "z ARGS...", the arguments unquoted, and the one argument that is a single
// LF widened to as many LFs as make the line the longest that Windows takes,
// 32,766 characters (the CreateProcessW page of the Windows API reference:
// "The maximum length of this string is 32,767 characters, including the
// Unicode terminating null character").
// Ends with PROGRAM's exit status. Wine starts a program from Linux with its
// whole path in front, where no test could make that line.
#include "run_and_wait.h"

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 124;
    }
    const std::size_t longest = 32'766;
    std::wstring command = L"z";
    int widened = 0;
    for (int i = 2; i < argc; ++i) {
        command += L" ";
        if (std::wstring(argv[i]) == L"\n") {
            widened = i;
        } else {
            command += argv[i];
        }
    }
    if (widened == 0 || command.size() > longest) {
        return 124;
    }
    // The line ends go where the LF stood: after the arguments in front of it.
    std::size_t at = 1;
    for (int i = 2; i < widened; ++i) {
        at += 1 + std::wstring(argv[i]).size();
    }
    command.insert(at + 1, longest - command.size(), L'\n');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return run_and_wait(command.data(), startup, TRUE, argv[1]);
}
