// The process entry on Windows: wmain, as -municode builds it, which gets the
// arguments as UTF-16 from the C run-time, split by it and never passed
// through the ANSI code page, which would turn any character outside it into
// "?". They are made UTF-8 here, once, as every name travels through the
// tool; should that fail, the run reports it in its turn, after the banner.
#include "generalized_utf8.h"
#include "run_steps.h"

#include <cstdlib>
#include <windows.h>

namespace {

// Each in a block of the C library's heap; null when the text cannot be
// converted or no memory is left. The system's conversion is strict: one
// that is no valid UTF-16 is kept as generalized UTF-8 instead (generalized_utf8.h).
char* utf8(const wchar_t* text) {
    int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr,
                                       nullptr);
    if (length <= 0) {
        return ::GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? generalized_utf8(text) : nullptr;
    }
    char* bytes = static_cast<char*>(std::malloc(std::size_t(length)));
    if (bytes == nullptr || ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, bytes,
                                                  length, nullptr, nullptr) != length) {
        std::free(bytes);
        return nullptr;
    }
    return bytes;
}

// The arguments after the program's name as UTF-8; the name itself, which
// nothing reads, and the end stay null. Null when they cannot be made.
char** utf8_arguments(int argc, wchar_t** wide) {
    auto** words = static_cast<char**>(std::calloc(std::size_t(argc) + 1, sizeof(char*)));
    if (words == nullptr) {
        return nullptr;
    }
    for (int i = 1; i < argc; ++i) {
        words[i] = utf8(wide[i]);
        if (words[i] == nullptr) {
            return nullptr;
        }
    }
    return words;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    return zeq_main(argc, utf8_arguments(argc, argv));
}
