// ZEQ: turns a DOS MZ executable into the flat memory image that starts at its
// entry point CS:IP, with every relocated word patched for a chosen segment.
// The system's own entry, main or wmain (entry_posix.cpp, entry_win32.cpp),
// starts the run here. The driver's program-wide state is defined here too,
// zero, empty or null until its step sets it.
#include "bin/image_window.h"
#include "driver.h"
#include "exe/exe_header.h"
#include "run_steps.h"

std::uint16_t quiet_mode = 0;
char* source_name = nullptr;
char* dest_name = nullptr;
int source_handle = -1;
int dest_handle = -1;
std::uint8_t* work_buffer = nullptr;
std::uint8_t* window_end = nullptr;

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
