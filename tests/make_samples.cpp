// Writes sample executables into the folder named on the command line: small
// valid ones with and without relocations, and a few that ZEQ refuses. They
// seed the fuzzer and feed the memory check, with the image the relocated
// one must give at segment 1000h beside it.
#include "mz_builder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples DIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    bool ok = true;

    exe_layout plain;
    plain.header_paragraphs = 2;
    plain.image = pattern_bytes(100);
    ok &= save_bytes(dir + "/plain.exe", build_exe(plain));

    const exe_layout relocated = two_chunk_program();
    ok &= save_bytes(dir + "/relocated.exe", build_exe(relocated));
    // What a DOS loader makes of it at segment 1000h, from the entry on.
    ok &= save_bytes(dir + "/relocated-1000.bin", image_from_entry(relocated, 0x1000));

    exe_layout negative = relocated;
    negative.cs = 0xFFFF;
    negative.ip = 0x0020;
    ok &= save_bytes(dir + "/negative_cs.exe", build_exe(negative));

    exe_layout stack = plain;
    stack.ss = 1;
    ok &= save_bytes(dir + "/stack.exe", build_exe(stack));

    bytes truncated = build_exe(relocated);
    truncated.resize(1000);
    ok &= save_bytes(dir + "/truncated.exe", truncated);
    ok &= save_bytes(dir + "/short.exe", {'M', 'Z', 0x10, 0x00, 0x01});
    if (!ok) {
        std::perror(dir.c_str());
        return 1;
    }
    return 0;
}
