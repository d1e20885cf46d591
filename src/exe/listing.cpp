// The listing of the fifteen header fields, printed before the copy unless quiet.
#include "exe_header.h"

#include <cstdio>

void list_header() {
    const mz_header& h = exe_header;
    std::printf("\n%4X : EXE file first ID\n", unsigned{h.e_magic[0]});
    std::printf("%4X : EXE file second ID\n", unsigned{h.e_magic[1]});
    std::printf("%04X : EXE file size(bytes in the last page)\n", unsigned{h.e_cblp});
    std::printf("%04X : EXE file size(including header, unit by a page)\n", unsigned{h.e_cp});
    std::printf("%4X : Relocation table entries\n", unsigned{h.e_crlc});
    std::printf("%4X : Header size(unit by a paragraph)\n", unsigned{h.e_cparhdr});
    std::printf("%4X : Minimum memory allocation\n", unsigned{h.e_minalloc});
    std::printf("%4X : Maximum memory allocation\n", unsigned{h.e_maxalloc});
    std::printf("%04X : Initial SS register\n", unsigned{h.e_ss});
    std::printf("%04X : Initial SP register\n", unsigned{h.e_sp});
    std::printf("%4X : No carried check sum\n", unsigned{h.e_csum});
    std::printf("%04X : Initial IP register\n", unsigned{h.e_ip});
    std::printf("%04X : Initial CS register\n", unsigned{h.e_cs});
    std::printf("%04X : Relocation table offset\n", unsigned{h.e_lfarlc});
    std::printf("%4X : Overlay value(resident area if zero)\n\n", unsigned{h.e_ovno});
}
