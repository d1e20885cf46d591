// The process set up so that no failure ends it without its one line: a write
// to a closed pipe or past the file size limit fails as an error the run can
// report, and memory that runs out anywhere, the names' too, is reported.
#include "driver.h"
#include "platform.h"

#include <new>

namespace {

void report_memory_exhausted() {
    fail_alone(cannot_allocate);
}

} // namespace

void prepare_process() {
    set_stream_modes();
    ignore_write_signals();
    std::set_new_handler(report_memory_exhausted);
}
