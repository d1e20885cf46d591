// The report on standard output: formatted into a block of the tool's own and
// written through the platform, which waits on a stream the caller left
// non-blocking, so that no line is lost. On a terminal each print shows at
// once; elsewhere the report goes out in blocks, and whole at the end.
#include "driver.h"
#include "platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

char report_block[4096];
std::size_t report_length = 0;
int terminal = -1; // unknown until the first print

void write_out(const char* text, std::size_t length) {
    while (length > 0) {
        std::int32_t put = write_some(standard_output, reinterpret_cast<const std::uint8_t*>(text),
                                      static_cast<std::uint32_t>(length));
        if (put < 0) {
            return; // the report is only a report: the image goes on without it
        }
        text += put;
        length -= static_cast<std::size_t>(put);
    }
}

} // namespace

bool print_report(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::size_t room = sizeof report_block - report_length;
    int length = std::vsnprintf(report_block + report_length, room, format, arguments);
    va_end(arguments);
    if (length < 0) {
        return true; // nothing that could be printed
    }
    if (static_cast<std::size_t>(length) < room) {
        report_length += static_cast<std::size_t>(length);
    } else {
        // It did not fit: what waits goes first, then this text, formatted
        // again into the emptied block or, longer than that, on its own.
        flush_report();
        char* text = report_block;
        if (static_cast<std::size_t>(length) >= sizeof report_block) {
            text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
            if (text == nullptr) {
                return false;
            }
        }
        va_start(arguments, format);
        std::vsnprintf(text, static_cast<std::size_t>(length) + 1, format, arguments);
        va_end(arguments);
        if (text == report_block) {
            report_length = static_cast<std::size_t>(length);
        } else {
            write_out(text, static_cast<std::size_t>(length));
            std::free(text);
        }
    }
    if (terminal < 0) {
        terminal = is_terminal(standard_output) ? 1 : 0;
    }
    if (terminal == 1) {
        flush_report();
    }
    return true;
}

void flush_report() {
    write_out(report_block, report_length);
    report_length = 0;
}
