// The process set up so that no failure ends it without its one line: a write
// to a closed pipe or past the file size limit fails as an error the run can
// report. Memory is taken from the C library alone, and every block is checked
// where it is asked for.
#include "driver.h"
#include "platform.h"

void prepare_process() {
    set_stream_modes();
    ignore_write_signals();
}
