// The header listing, byte for byte, and its place in the output.
#include "run_zeq.h"

#include <gtest/gtest.h>

TEST(HeaderListing, BothFormatsAndItsPlace) {
    exe_layout s;
    s.header_paragraphs = 0x0002;
    s.ip = 0x0004;
    s.minalloc = 0x0000;
    s.maxalloc = 0xFFFF;
    s.csum = 0x00AB;
    s.ovno = 0x0001;
    s.image = pattern_bytes(0x20);
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    run_result r = run_zeq(dir.path, {"PROG"});
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") +
                         "ZEQ  : Code origin = 0000:0004 \n"
                         "\n"
                         "  4D : EXE file first ID\n"
                         "  5A : EXE file second ID\n"
                         "0040 : EXE file size(bytes in the last page)\n"
                         "0001 : EXE file size(including header, unit by a page)\n"
                         "   0 : Relocation table entries\n"
                         "   2 : Header size(unit by a paragraph)\n"
                         "   0 : Minimum memory allocation\n"
                         "FFFF : Maximum memory allocation\n"
                         "0000 : Initial SS register\n"
                         "0000 : Initial SP register\n"
                         "  AB : No carried check sum\n"
                         "0004 : Initial IP register\n"
                         "0000 : Initial CS register\n"
                         "001C : Relocation table offset\n"
                         "   1 : Overlay value(resident area if zero)\n"
                         "\n"
                         "ZEQ  : BIN file size = 0001C(000028)\n"
                         "\n");
    EXPECT_EQ(r.status, 0);
}

TEST(HeaderListing, FollowsTheEchoedSegment) {
    exe_layout s;
    s.cs = 0xFFFF;
    s.ip = 0x0010;
    s.image = pattern_bytes(0x40);
    s.relocations = {{0x0002, 0x0000}};
    s.csum = 0xFFFF;
    bytes file = build_exe(s);
    scratch_dir dir;
    write_file(dir / "PROG.EXE", file);
    run_result r = run_zeq(dir.path, {"PROG"}, "1\n");
    std::string head = names_lines("PROG.EXE", "PROG.BIN") + "ZEQ  : Code origin = FFFF:0010 \n" +
                       "ZEQ  : Start segment for fix-ups = 1\n\n  4D : EXE file first ID\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_NE(r.out.find("FFFF : No carried check sum\n"), std::string::npos);
    EXPECT_NE(r.out.find("FFFF : Initial CS register\n"), std::string::npos);
    EXPECT_EQ(r.status, 0);
}
