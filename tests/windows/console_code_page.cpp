// console-code-page.exe CODE_PAGE PROGRAM ARGS...: gives the console the
// output code page CODE_PAGE, as "chcp" does, starts PROGRAM on it with the
// arguments as given, in any script, and ends with its exit status. It lets
// the tests under Wine show zeq.exe's report on a console that is not UTF-8.
#include "run_and_wait.h"

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3 || !::SetConsoleOutputCP(static_cast<UINT>(std::wcstoul(argv[1], nullptr, 10)))) {
        return 124;
    }
    std::wstring command = command_from(argc, argv, 2);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return run_and_wait(command.data(), startup, TRUE);
}
