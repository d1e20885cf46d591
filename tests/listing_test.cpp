// The header listing, byte for byte, and its place in the output.
#include "run_zeq.h"

#include <gtest/gtest.h>

// Each test builds an exe_layout, writes it as PROG.EXE into a scratch folder, runs zeq there and
// compares what it prints with text written out by hand. The first compares the whole output of a
// file without relocations, the second does so with distinctive field values, and the third checks
// the start of the output and two listing lines. Expected sizes follow from the layout, so
// changing a header size, image length or entry point means reworking the numbers in the text.
TEST(HeaderListing, BothFormatsAndItsPlace) {
    exe_layout s;
    s.header_paragraphs = 0x0002;
    s.ip = 0x0004;
    s.minalloc = 0x0000;
    s.maxalloc = 0xFFFF;
    s.csum = 0x00AB;
    s.ovno = 0x0001;
    // A 32-byte header and 32 image bytes make a 64-byte file, listed as 0040h bytes in 1 page.
    // The entry at 4 leaves 28 bytes, the 0001C of the last line.
    s.image = pattern_bytes(0x20);
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}});
    // With no relocations the listing follows the code origin directly, with no start segment line
    // between them. Short values show the padding: the check sum is filled with blanks, IP with
    // zeros.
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

// Each word of this header has two different bytes, unlike its neighbours,
// so a field taken from the wrong offset shows; only SS and SP must be 0.
TEST(HeaderListing, EveryFieldFromItsOwnOffset) {
    exe_layout s;
    // This makes a header area of 57840 bytes. The table of 513 entries starts at 0C1Dh (3101) and
    // takes 2052 bytes, so it ends at 5153, well inside.
    s.header_paragraphs = 0x0E1F;
    // 0102:0304 is image position 1324h (4900), file offset 62740, still below 64 KiB. It leaves
    // 7987 - 4900 = 3087 bytes, the 00C0F in the size line.
    s.cs = 0x0102;
    s.ip = 0x0304;
    s.minalloc = 0x5B4A;
    s.maxalloc = 0x7C6D;
    s.csum = 0x9E8F;
    s.ovno = 0xA1B0;
    s.reloc_offset = 0x0C1D;
    s.relocations.assign(0x0201, {0x0000, 0x0000}); // all in front of the code origin
    s.image = pattern_bytes(7987);                  // a file of 0x80 whole pages and 0x123 bytes
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}, .input = "1000\n"});
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") +
                         "ZEQ  : Code origin = 0102:0304 \n"
                         "ZEQ  : Start segment for fix-ups = 1000\n"
                         "\n"
                         "  4D : EXE file first ID\n"
                         "  5A : EXE file second ID\n"
                         "0123 : EXE file size(bytes in the last page)\n"
                         "0081 : EXE file size(including header, unit by a page)\n"
                         " 201 : Relocation table entries\n"
                         " E1F : Header size(unit by a paragraph)\n"
                         "5B4A : Minimum memory allocation\n"
                         "7C6D : Maximum memory allocation\n"
                         "0000 : Initial SS register\n"
                         "0000 : Initial SP register\n"
                         "9E8F : No carried check sum\n"
                         "0304 : Initial IP register\n"
                         "0102 : Initial CS register\n"
                         "0C1D : Relocation table offset\n"
                         "A1B0 : Overlay value(resident area if zero)\n"
                         "\n"
                         "ZEQ  : BIN file size = 00C0F(003087)\n"
                         "\n");
    EXPECT_EQ(r.status, 0);
    // The expected image is loaded at segment 0 although 1000 is typed: the relocated word is at
    // image position 0, in front of the entry, so the segment never reaches these bytes.
    EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s));
}

TEST(HeaderListing, FollowsTheEchoedSegment) {
    exe_layout s;
    // FFFF:0010 is 100000h, which wraps at 1 MiB to the first image byte.
    s.cs = 0xFFFF;
    s.ip = 0x0010;
    s.image = pattern_bytes(0x40);
    s.relocations = {{0x0002, 0x0000}};
    s.csum = 0xFFFF;
    bytes file = build_exe(s);
    scratch_dir dir;
    write_file(dir / "PROG.EXE", file);
    run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}, .input = "1\n"});
    // The segment is expected as it was typed, 1 and not 0001, and then the blank line that opens
    // the listing.
    std::string head = names_lines("PROG.EXE", "PROG.BIN") + "ZEQ  : Code origin = FFFF:0010 \n" +
                       "ZEQ  : Start segment for fix-ups = 1\n\n  4D : EXE file first ID\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_NE(r.out.find("FFFF : No carried check sum\n"), std::string::npos);
    EXPECT_NE(r.out.find("FFFF : Initial CS register\n"), std::string::npos);
    EXPECT_EQ(r.status, 0);
}
