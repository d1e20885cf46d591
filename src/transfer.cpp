// Block transfers between a file and memory that end the run on failure.
// Both loop over short counts, so a short read means the end of the file,
// also on a pipe, and a write never drops bytes.
#include "driver.h"
#include "platform.h"

std::uint16_t read_or_fail(int handle, const char* name, std::uint8_t* buffer,
                           std::uint16_t count) {
    std::uint16_t done = 0;
    while (done < count) {
        std::int32_t got = read_some(handle, buffer + done, count - done);
        if (got > 0) {
            done += static_cast<std::uint16_t>(got);
        } else if (got == 0) {
            break; // end of file
        } else {
            fail_with_name(cannot_read, name);
        }
    }
    return done;
}

std::uint16_t write_or_fail(int handle, const char* name, const std::uint8_t* buffer,
                            std::uint16_t count) {
    std::uint16_t done = 0;
    while (done < count) {
        std::int32_t put = write_some(handle, buffer + done, count - done);
        if (put < 0) {
            fail_with_name(cannot_write, name);
        }
        done += static_cast<std::uint16_t>(put);
    }
    return done;
}
