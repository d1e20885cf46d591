// ZEQ: turns a DOS MZ executable into the flat memory image that starts at its
// entry point CS:IP, with every relocated word patched for a chosen segment.
// The system's own entry, main or wmain (entry_posix.cpp, entry_win32.cpp),
// starts the run here.
#include "bin/image_window.h"
#include "driver.h"
#include "exe/exe_header.h"
#include "platform.h"

int zeq_main(int argc, char** argv) {
    prepare_process();
    print_banner();
    guard_standard_streams();
    take_arguments(argc, argv);
    open_source();
    refuse_destination_name_in_use();
    read_exe_header();
    fill_work_buffer();
    prepare_fixups();
    create_destination();
    if (quiet_mode == 0) {
        list_header();
        print_bin_size();
    }
    copy_image();
    close_destination();
    fatal_exit(0);
}
