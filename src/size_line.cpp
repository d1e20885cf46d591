// The BIN file size line, printed before the copy unless quiet.
#include "driver.h"
#include "exe/exe_header.h"

void print_bin_size() {
    unsigned long size = bin_size;
    print_report("%s %05lX(%06lu)\n\n", message_table[bin_size_text], size, size);
}
