// The listing of the fifteen header fields, printed before the copy unless quiet.
#include "exe_header.h"

#include "driver.h"

// Prints the global exe_header as it stands, so read_exe_header must have filled it first; before
// that every field would show as zero. It changes nothing and checks nothing: by the time zeq_main
// calls it, the header checks have already ended the run for a bad one.
void list_header() {
    const mz_header& h = exe_header;
    // %4X pads with blanks and %04X with zeros, so 1C shows as "  1C" or "001C". This line shows "
    // 4D", the M that read_exe_header insisted on.
    print_report("\n%4X : EXE file first ID\n", unsigned{h.e_magic[0]});
    print_report("%4X : EXE file second ID\n", unsigned{h.e_magic[1]});
    print_report("%04X : EXE file size(bytes in the last page)\n", unsigned{h.e_cblp});
    print_report("%04X : EXE file size(including header, unit by a page)\n", unsigned{h.e_cp});
    print_report("%4X : Relocation table entries\n", unsigned{h.e_crlc});
    print_report("%4X : Header size(unit by a paragraph)\n", unsigned{h.e_cparhdr});
    print_report("%4X : Minimum memory allocation\n", unsigned{h.e_minalloc});
    print_report("%4X : Maximum memory allocation\n", unsigned{h.e_maxalloc});
    print_report("%04X : Initial SS register\n", unsigned{h.e_ss});
    print_report("%04X : Initial SP register\n", unsigned{h.e_sp});
    print_report("%4X : No carried check sum\n", unsigned{h.e_csum});
    print_report("%04X : Initial IP register\n", unsigned{h.e_ip});
    print_report("%04X : Initial CS register\n", unsigned{h.e_cs});
    print_report("%04X : Relocation table offset\n", unsigned{h.e_lfarlc});
    print_report("%4X : Overlay value(resident area if zero)\n\n", unsigned{h.e_ovno});
}
