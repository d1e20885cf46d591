// The process entry on Windows: wmain, as -municode builds it, which gets the
// arguments as UTF-16 from the C run-time, split by it and never passed
// through the ANSI code page, which would turn any character outside it into
// "?". They are made UTF-8 here, once, as every name travels through the
// tool; should that fail, the run reports it in its turn, after the banner.
#include "driver.h"

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <windows.h>

namespace {

// A Windows name may hold a lone surrogate, half of a pair, which UTF-8
// cannot hold. Such an argument is kept as generalized UTF-8 (WTF-8): each
// lone surrogate as the three bytes UTF-8's rule would give it, which no
// valid UTF-8 text holds. The name then shows as near to what was given as
// bytes can, and the system's strict conversion back refuses it, so it opens
// no file, rather than becoming another name (U+FFFD in its place) that might.
char* generalized_utf8(const wchar_t* text) {
    std::size_t units = std::wcslen(text);
    // Three bytes a unit at most: a pair of units makes four.
    char* bytes = static_cast<char*>(std::malloc(3 * units + 1));
    if (bytes == nullptr) {
        return nullptr;
    }
    std::size_t length = 0;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = text[i];
        // The text ends with a 0, so that a high surrogate last has none after it.
        if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (std::uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            bytes[length++] = static_cast<char>(c);
        } else if (c < 0x800) {
            bytes[length++] = static_cast<char>(0xC0 | c >> 6);
            bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[length++] = static_cast<char>(0xE0 | c >> 12);
            bytes[length++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[length++] = static_cast<char>(0xF0 | c >> 18);
            bytes[length++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            bytes[length++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    bytes[length] = '\0';
    return bytes;
}

// Each in a block of the C library's heap; null when the text cannot be
// converted or no memory is left.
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
