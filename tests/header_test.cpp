// The MZ header: its arithmetic, its refusals, the size warning and the
// code origin line.
#include "exe/exe_header.h"
#include "run_zeq.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kept_text = "an older PROG.BIN that must survive";
const bytes kept(kept_text.begin(), kept_text.end());

bytes with_header_word(bytes file, int at, std::uint16_t value) {
    put_word(file, at, value);
    return file;
}

} // namespace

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
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + origin_line(0xFFF0, 0x100));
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
    for (const bytes& old : {bytes{}, bytes{1, 2, 3}, bytes{9}}) {
        SCOPED_TRACE(old.size());
        ::unlink((dir / "PROG.BIN").c_str());
        if (!old.empty()) {
            write_file(dir / "PROG.BIN", old);
        }
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("ZEQ  : BIN file size = 00000(000000)\n\n"), std::string::npos)
            << r.out;
        EXPECT_TRUE(file_exists(dir / "PROG.BIN")) << "created, or emptied, not removed";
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
            names_lines("PROG.EXE", "PROG.BIN") + c.warning + origin_line(0, 0);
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

// Every refusal that comes before the destination is created prints its one
// line after the name lines, ends with status 1, and leaves an existing
// destination and the source exactly as they were.
TEST(Refusals, LeaveEveryFileAsItWas) {
    const bytes good = build_exe(small_program());
    exe_layout stack_and_count = small_program();
    stack_and_count.crlc = 0x4000;
    stack_and_count.ss = 1;
    exe_layout bad_magic_and_count = stack_and_count;
    bad_magic_and_count.magic[0] = 'Z';
    bad_magic_and_count.magic[1] = 'M';
    exe_layout negative_origin = small_program();
    negative_origin.header_paragraphs = 0x10;
    negative_origin.cs = 0xFFF0;
    negative_origin.ip = 0;
    exe_layout table_outside = small_program();
    table_outside.relocations = {{0x0200, 0}};
    table_outside.reloc_offset = 0x0300;

    enum source_kind { file, missing, directory };
    struct refusal {
        const char* what;
        bytes source;
        std::string lines; // behind the name lines
        source_kind kind = file;
    };
    const std::string origin = origin_line(0, 0x100);
    const std::string id = "Error: invalid EXE ID found in PROG.EXE\n";
    const std::string count = "Error: relocation table length longer than 16kbyte\n";
    const std::string stack = "Error: stack segment specified in PROG.EXE\n";
    const std::string inside = "Error: code origin inside the header of PROG.EXE\n";
    const std::string beyond = "Error: code origin beyond 64kbyte in PROG.EXE\n";
    const std::string past_end = "Error: code origin beyond the image end of PROG.EXE\n";
    const std::string eof = "Error: unexpected end of file in PROG.EXE\n";
    const refusal cases[] = {
        {"no source", {}, "Error: cannot open PROG.EXE\n", missing},
        // Windows will not open a folder as a file at all.
        {"source is a directory",
         {},
         windows_build ? "Error: cannot open PROG.EXE\n" : "Error: cannot read PROG.EXE\n",
         directory},
        {"empty file", {}, id},
        {"one byte", {'M'}, id},
        {"Z then M", with_header_word(good, 0, 'Z' | 'M' << 8), id},
        {"lower-case signature", with_header_word(good, 0, 'm' | 'z' << 8), id},
        {"16384 relocations", with_header_word(good, 6, 0x4000), count},
        {"16383 relocations, more than the bytes in front of the origin hold",
         with_header_word(good, 6, 0x3FFF),
         origin + "Error: relocation table outside the header of PROG.EXE\n"},
        {"count and stack both wrong", build_exe(stack_and_count), count},
        {"signature and count both wrong", build_exe(bad_magic_and_count), id},
        {"SS set", with_header_word(good, 14, 0x0001), stack},
        {"SP set, SS clear", with_header_word(good, 16, 0xFFFE), stack},
        {"signature alone, rest zero", {'M', 'Z'}, inside},
        {"27 bytes: missing fields read as zero", bytes(good.begin(), good.begin() + 27), eof},
        {"origin in the header", with_header_word(with_header_word(good, 8, 1), 20, 0), inside},
        {"FFF0:0000 in front of a 256-byte header", build_exe(negative_origin), inside},
        {"origin at 64 KiB", with_header_word(with_header_word(good, 22, 0x0FE0), 20, 0), beyond},
        {"origin far out", with_header_word(good, 22, 0x7000), beyond},
        {"image size below zero", with_header_word(with_header_word(good, 4, 0), 2, 1), past_end},
        {"origin past the image end", with_header_word(good, 20, 0x0401), past_end},
        {"source shorter than its image", bytes(good.begin(), good.end() - 1), eof},
        {"header says one page more", with_header_word(good, 4, 4), eof},
        {"relocation table behind the origin", build_exe(table_outside),
         origin + "Error: relocation table outside the header of PROG.EXE\n"},
        // Its end, FFF0h + 8 entries, lies past 64 KiB: held in 16 bits it
        // would wrap to 0010h and seem to fit.
        {"relocation table running past 64 KiB",
         with_header_word(with_header_word(good, 6, 8), 24, 0xFFF0),
         origin + "Error: relocation table outside the header of PROG.EXE\n"},
    };
    scratch_dir dir;
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir / "PROG.EXE");
        if (c.kind == file) {
            write_file(dir / "PROG.EXE", c.source);
        } else if (c.kind == directory) {
            ASSERT_EQ(::mkdir((dir / "PROG.EXE").c_str(), 0700), 0);
        }
        write_file(dir / "PROG.BIN", kept);
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}, .input = "1000\n"});
        EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + c.lines);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "PROG.BIN"), kept);
        if (c.kind == file) {
            EXPECT_EQ(read_file(dir / "PROG.EXE"), c.source);
        }
    }
}
