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
    const std::size_t longest = 32'766;
    // The line's length without the line ends: "z", and a blank and each
    // argument but the LF.
    std::size_t fixed = 1;
    int widened = 0;
    for (int i = 2; i < argc; ++i) {
        const std::wstring arg = argv[i];
        widened = arg == L"\n" ? i : widened;
        fixed += 1 + (arg == L"\n" ? 0 : arg.size());
    }
    if (widened == 0 || fixed > longest) {
        return 124;
    }
    std::wstring command = L"z";
    for (int i = 2; i < argc; ++i) {
        command += L" ";
        command += i == widened ? std::wstring(longest - fixed, L'\n') : std::wstring(argv[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return run_and_wait(command.data(), startup, TRUE, argv[1]);
}
