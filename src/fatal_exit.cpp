// The one way the run ends: release the buffers and the names, flush standard
// output, exit.
#include "driver.h"
#include "exe/exe_header.h"

#include <cstdlib>

void fatal_exit(std::uint16_t status) {
    std::free(work_buffer);
    std::free(reloc_copy);
    std::free(source_name);
    std::free(dest_name);
    // The two files are plain descriptors; the system closes them at exit.
    flush_report(); // every line printed so far arrives
    std::exit(status);
}
