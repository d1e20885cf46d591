// Windows names as bytes: UTF-16 made generalized UTF-8 (WTF-8), written
// portably, so that the tests check it on Linux too.
#include "generalized_utf8.h"

#include <cstdint>
#include <cstdlib>
#include <cwchar>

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
