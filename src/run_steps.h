// The run, and the steps of it that the driver owns, in the order in which
// zeq_main calls them. The steps of the EXE input and the BIN output are in
// exe/exe_header.h and bin/image_window.h.
#pragma once

/// The whole run, step by step, as the system's entry starts it with its
/// arguments in UTF-8; null when the entry could not make them (on Windows,
/// where they arrive as UTF-16).
int zeq_main(int argc, char** argv);

/// Stream modes, and a failed write reported instead of ending the process.
void prepare_process();
void print_banner();
/// The null device on every standard stream that the caller left closed.
void guard_standard_streams();
/// The quiet switch and the two names, or the usage or the banner alone.
void take_arguments(int argc, const char* const* argv);
void open_source();
/// A destination name that is the source or the report refused before
/// anything is read.
void refuse_destination_name_in_use();
/// work_buffer allocated and filled with the bytes in front of the code origin.
void fill_work_buffer();
/// The destination opened, judged again, and emptied.
void create_destination();
void print_bin_size();
