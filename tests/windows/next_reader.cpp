// next-reader.exe FILE PROGRAM ARGS...: starts PROGRAM on the console, and
// once it has ended reads the console as the next program there would (the
// command prompt that started it), line by line, until a line that ends in
// "END" is typed. What came before that END, the console's own line ends
// included, goes to FILE, and it ends with PROGRAM's exit status. A console
// in its line mode keeps the rest of a line that a read did not take for the
// next read, whichever program makes it ("ReadConsole", "ReadFile": the
// characters beyond the buffer's size stay in the input buffer); it lets the
// tests under Wine show what zeq.exe leaves there. "NEXT READER" on the
// console says when the test may type the END.
#include "run_and_wait.h"

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        return 124;
    }
    std::wstring command = command_from(argc, argv, 2);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    int status = run_and_wait(command.data(), startup, TRUE);

    HANDLE console_in = ::GetStdHandle(STD_INPUT_HANDLE);
    HANDLE console_out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD put = 0;
    ::WriteFile(console_out, "NEXT READER\r\n", 13, &put, nullptr);
    std::string taken;
    const std::string end = "END\r\n";
    while (taken.size() < end.size() || taken.compare(taken.size() - end.size(), end.size(), end)) {
        char block[4096];
        DWORD got = 0;
        if (!::ReadFile(console_in, block, sizeof block, &got, nullptr) || got == 0) {
            return 123; // the console ended before the END
        }
        taken.append(block, got);
    }
    taken.resize(taken.size() - end.size());
    FILE* file = ::_wfopen(argv[1], L"wb");
    if (file == nullptr || std::fwrite(taken.data(), 1, taken.size(), file) != taken.size() ||
        std::fclose(file) != 0) {
        return 122;
    }
    return status;
}
