// The process set up so that no failure ends it without its one line: a write
// to a closed pipe or past the file size limit fails as an error the run can
// report, and a standard stream left closed is filled before any file is
// opened. Memory is taken from the C library alone, and every block is checked
// where it is asked for.
#include "driver.h"
#include "platform.h"
#include "run_steps.h"

void prepare_process() {
    set_stream_modes();
    ignore_write_signals();
}

void guard_standard_streams() {
    // A standard descriptor left closed by the caller would be handed out
    // again for the source or the destination: the report lines would go
    // into the image, or the source would be read as the typed segment.
    if (!fill_closed_streams()) {
        fail_with_name(cannot_open, null_device);
    }
}
