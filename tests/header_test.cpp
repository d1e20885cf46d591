// The MZ header: its arithmetic, its refusals, the size warning and the
// code origin line.
#include "exe/exe_header.h"
#include "run_zeq.h"

#include <gtest/gtest.h>

// Every byte of the raw header differs from every other, so a field read
// from a neighbouring offset, or with its bytes swapped, shows.
TEST(HeaderArithmetic, DecodesEveryFieldLowByteFirst) {
    std::uint8_t raw[28];
    for (int i = 0; i < 28; ++i) {
        raw[i] = static_cast<std::uint8_t>(0x10 + i);
    }
    const mz_header h = decode_exe_header(raw);
    EXPECT_EQ(h.e_magic[0], 0x10);
    EXPECT_EQ(h.e_magic[1], 0x11);
    const std::pair<std::uint16_t, std::uint16_t> words[] = {
        {h.e_cblp, 0x1312},     {h.e_cp, 0x1514},       {h.e_crlc, 0x1716}, {h.e_cparhdr, 0x1918},
        {h.e_minalloc, 0x1B1A}, {h.e_maxalloc, 0x1D1C}, {h.e_ss, 0x1F1E},   {h.e_sp, 0x2120},
        {h.e_csum, 0x2322},     {h.e_ip, 0x2524},       {h.e_cs, 0x2726},   {h.e_lfarlc, 0x2928},
        {h.e_ovno, 0x2B2A},
    };
    for (std::size_t i = 0; i < std::size(words); ++i) {
        EXPECT_EQ(words[i].first, words[i].second) << "word " << i + 1;
    }
}

TEST(HeaderArithmetic, CodeOriginFileOffset) {
    struct origin_case {
        std::uint16_t cparhdr, cs, ip;
        std::int32_t in_image, file_offset;
    };
    const origin_case cases[] = {
        {0x20, 0x0000, 0x0100, 0x100, 0x300},
        {0x20, 0xFFF0, 0x0100, 0, 0x200},           // negative segment, origin at the image start
        {0x20, 0xFFFF, 0x0000, -0x10, 0x1F0},       // one paragraph in front of the image
        {0x02, 0x0000, 0x0000, 0, 0x20},            // smallest header that holds the fields
        {0x01, 0x0000, 0x000B, 0xB, 0x1B},          // one byte inside the header
        {0x20, 0x0FE0, 0x0000, 0xFE00, 0x10000},    // first offset past 64 KiB
        {0x20, 0xFFFF, 0xFFFF, 0xFFEF, 0x101EF},    // wraps at 1 MiB, then lies far out
        {0x20, 0x8000, 0x0000, -0x80000, -0x7FE00}, // the most negative origin
        {0x20, 0x7FFF, 0x000F, 0x7FFFF, 0x801FF},
    };
    for (const origin_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cs << ":" << c.ip);
        EXPECT_EQ(code_origin_in_image(c.cs, c.ip), c.in_image);
        EXPECT_EQ(code_origin_file_offset(c.cparhdr, c.cs, c.ip), c.file_offset);
    }
}

TEST(HeaderArithmetic, ImageSize) {
    struct size_case {
        std::uint16_t cblp, cp;
        std::uint32_t size;
        bool wraps;
    };
    const size_case cases[] = {
        {0x0050, 3, 0x0450, false},
        {0x0000, 3, 0x0600, false},
        {0x0200, 3, 0x0600, false},
        {0x0201, 0x0100, 0x00010001, false}, // e_cblp past a page: the unused part wraps
        {0x0201, 0x0080, 0x00000001, false},
        {0x0201, 0x007F, 0xFFFFFE01, true},
        {0x0000, 0, 0, false},
        {0x0200, 0, 0, false}, // a whole last page of no pages: nothing, not below nothing
        {0x0001, 0, 0xFFFFFE01, true},
        {0x01FF, 1, 0x01FF, false},
        {0x0000, 0xFFFF, 0x01FFFE00, false},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cblp << " " << c.cp);
        EXPECT_EQ(image_size_of(c.cblp, c.cp), c.size);
        EXPECT_EQ(image_size_wraps(c.cblp, c.cp), c.wraps);
    }
}

TEST(HeaderChecks, NegativeCodeSegmentStartsAtTheLoadImage) {
    exe_layout s = small_program();
    s.cs = 0xFFF0; // FFF0:0100 is the first byte of the load image
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    run_result r = run_zeq({.dir = dir.path, .args = {"PROG", "/Q"}});
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + "ZEQ  : Code origin = FFF0:0100 \n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "PROG.BIN"), s.image);
}

// The code origin may lie anywhere from the first byte behind the 28 fixed
// header bytes to the last byte below 64 KiB: both ends convert.
TEST(HeaderChecks, CodeOriginAtEitherEndOfItsRange) {
    struct end_case {
        const char* what;
        std::uint16_t header_paragraphs, cs, ip;
        std::size_t origin;
    };
    const end_case cases[] = {
        {"right behind the fixed header", 1, 0x0000, 0x000C, 28},
        {"at the last offset below 64 KiB", 2, 0x0FFD, 0x000F, 0xFFFF},
    };
    scratch_dir dir;
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.what);
        exe_layout s;
        s.header_paragraphs = 2; // the builder lays the fixed fields there
        s.image = pattern_bytes(0x10010);
        bytes file = build_exe(s);
        put_word(file, 8, c.header_paragraphs);
        put_word(file, 20, c.ip);
        put_word(file, 22, c.cs);
        write_file(dir / "PROG.EXE", file);
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG", "/Q"}});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_file(dir / "PROG.BIN"),
                  bytes(file.begin() + static_cast<std::ptrdiff_t>(c.origin), file.end()));
    }
}

// An entry point at the image end: an empty image, and an existing
// destination emptied, whatever it held.
TEST(HeaderChecks, EmptyImageGivesEmptyDestination) {
    exe_layout s;
    s.ip = 0x40;
    s.image = pattern_bytes(0x40);
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    for (const bytes& old : {bytes{1, 2, 3}, bytes{9}}) {
        SCOPED_TRACE(old.size());
        write_file(dir / "PROG.BIN", old);
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("ZEQ  : BIN file size = 00000(000000)\n\n"), std::string::npos)
            << r.out;
        EXPECT_TRUE(read_file(dir / "PROG.BIN").empty());
    }
}

// The image size decides the warning, from 64 KiB on, and the size line,
// which quiet runs leave out.
TEST(HeaderChecks, SizeWarningAndSizeLine) {
    struct size_case {
        std::size_t size;
        const char* warning;
        const char* size_line;
    };
    const char* const warns = "Warning: exceeds 64kbyte in the size of PROG.EXE\n";
    const size_case cases[] = {
        {0x1, "", "ZEQ  : BIN file size = 00001(000001)\n\n"},
        {0xFD00, "", "ZEQ  : BIN file size = 0FD00(064768)\n\n"},
        {0xFFFF, "", "ZEQ  : BIN file size = 0FFFF(065535)\n\n"},
        {0x10000, warns, "ZEQ  : BIN file size = 10000(065536)\n\n"},
        {0x12345, warns, "ZEQ  : BIN file size = 12345(074565)\n\n"},
    };
    scratch_dir dir;
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.size);
        exe_layout s;
        s.header_paragraphs = 2;
        s.image = pattern_bytes(c.size);
        write_file(dir / "PROG.EXE", build_exe(s));
        const std::string head =
            names_lines("PROG.EXE", "PROG.BIN") + c.warning + "ZEQ  : Code origin = 0000:0000 \n";
        run_result quiet = run_zeq({.dir = dir.path, .args = {"-q", "PROG"}});
        EXPECT_EQ(quiet.out, head);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(read_file(dir / "PROG.BIN"), s.image);
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}});
        ASSERT_EQ(r.out.substr(0, head.size()), head);
        // Behind the listing's closing blank line.
        EXPECT_EQ(r.out.substr(r.out.rfind("\n\nZEQ  : BIN") + 2), c.size_line);
        EXPECT_EQ(r.status, 0);
    }
}
