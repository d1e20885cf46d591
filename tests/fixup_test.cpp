// The fix-up pass: which relocated words are patched, how, and the trace
// line each patch prints, a word split between two chunks included.
#include "run_zeq.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace {

struct converted {
    bytes image;
    std::string trace; // the lines behind the BIN file size line
    int status;
};

// Converts with trace lines on, then again quietly, which must patch the same bytes.
converted convert(const exe_layout& s, const std::string& segment_line) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}, .input = segment_line});
    converted c{read_file(dir / "PROG.BIN"), "", r.status};
    std::size_t size_line = r.out.find("ZEQ  : BIN file size = ");
    if (size_line != std::string::npos) {
        c.trace = r.out.substr(r.out.find("\n\n", size_line) + 2);
    }
    run_result quiet = run_zeq({.dir = dir.path, .args = {"PROG", "/Q"}, .input = segment_line});
    EXPECT_EQ(quiet.status, r.status);
    EXPECT_EQ(quiet.out.find("ZEQ  : Offset ="), std::string::npos);
    EXPECT_EQ(read_file(dir / "PROG.BIN"), c.image);
    return c;
}

// Entry at 0000:0100 of a 512-byte header; image positions count from there.
exe_layout entry_at_0100(std::size_t bin) {
    exe_layout s;
    s.ip = 0x100;
    s.image.assign(0x100 + bin, 0);
    return s;
}

} // namespace

TEST(FixupPass, PrintsTheWholeRunInOrder) {
    exe_layout s = entry_at_0100(0x200);
    s.relocations = {{0x0123, 0x0000}, {0x0000, 0x0014}};
    put_word(s.image, 0x140, 0xF000);
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(s));
    run_result r = run_zeq({.dir = dir.path, .args = {"PROG"}, .input = "2000\n"});
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + origin_line(0, 0x100) + segment_prompt +
                         "2000\n" +
                         "\n"
                         "  4D : EXE file first ID\n"
                         "  5A : EXE file second ID\n"
                         "0100 : EXE file size(bytes in the last page)\n"
                         "0003 : EXE file size(including header, unit by a page)\n"
                         "   2 : Relocation table entries\n"
                         "  20 : Header size(unit by a paragraph)\n"
                         "   0 : Minimum memory allocation\n"
                         "FFFF : Maximum memory allocation\n"
                         "0000 : Initial SS register\n"
                         "0000 : Initial SP register\n"
                         "   0 : No carried check sum\n"
                         "0100 : Initial IP register\n"
                         "0000 : Initial CS register\n"
                         "001C : Relocation table offset\n"
                         "   0 : Overlay value(resident area if zero)\n"
                         "\n"
                         "ZEQ  : BIN file size = 00200(000512)\n"
                         "\n"
                         "ZEQ  : Offset = 00123 : Segment value = 0000 -> 2000\n"
                         "ZEQ  : Offset = 00140 : Segment value = F000 -> 1000\n");
    EXPECT_EQ(r.status, 0);
    bytes expected(s.image.begin() + 0x100, s.image.end());
    put_word(expected, 0x23, 0x2000);
    put_word(expected, 0x40, 0x1000); // the addition wraps at 16 bits
    EXPECT_EQ(read_file(dir / "PROG.BIN"), expected);
}

// Which entries patch a word, and the trace lines they print. Offsets are in
// the load image; the entry point is at 0000:0100.
TEST(FixupPass, EntriesAndTheirTraceLines) {
    using word = std::pair<std::uint32_t, std::uint16_t>; // offset, value
    struct trace_case {
        const char* what;
        std::size_t bin;
        std::vector<word> words; // put into the image first
        std::vector<relocation> entries;
        const char* segment;
        std::string trace;
        std::vector<word> patched; // the words that differ afterwards, and how
    };
    const trace_case cases[] = {
        {"entries outside the image are passed over",
         0x100,
         {{0x00FF, 0x2211}, {0x0110, 0x1110}, {0x01FE, 0xAA00}},
         {
             {0x0000, 0x0000}, // in front of the code origin
             {0x00FF, 0x0000}, // straddles the code origin
             {0x01FF, 0x0000}, // first byte is the image's last
             {0x0200, 0x0000}, // at the image end
             {0xFFFF, 0xFFFF}, // far away
             {0x0110, 0x0000}, // the only one inside
         },
         "1\n",
         "ZEQ  : Offset = 00110 : Segment value = 1110 -> 1111\n",
         {{0x0110, 0x1111}}},
        {"the same word twice inside a chunk, written two ways",
         0x100,
         {},
         {{0x0120, 0x0000}, {0x0000, 0x0012}},
         "1000\n",
         "ZEQ  : Offset = 00120 : Segment value = 0000 -> 1000\n"
         "ZEQ  : Offset = 00120 : Segment value = 1000 -> 2000\n",
         {{0x0120, 0x2000}}},
        {"the word at the last byte of a one-chunk image stays",
         0x100,
         {{0x01FE, 0xAA00}},
         {{0x01FF, 0x0000}, {0x01FD, 0x0000}},
         "1000\n",
         "ZEQ  : Offset = 001FD : Segment value = 0000 -> 1000\n",
         {{0x01FD, 0x1000}}},
        {"the word at the last byte of a one-chunk image stays, 2048 bytes",
         2048,
         {{0x08FE, 0xAA00}},
         {{0x08FF, 0x0000}, {0x08FD, 0x0000}},
         "1000\n",
         "ZEQ  : Offset = 008FD : Segment value = 0000 -> 1000\n",
         {{0x08FD, 0x1000}}},
        {"the word at the last byte stays, also at a chunk boundary",
         4096,
         {{0x10FE, 0xAA00}},
         {{0x10FF, 0x0000}, {0x10FD, 0x0000}},
         "1000\n",
         "ZEQ  : Offset = 010FD : Segment value = 0000 -> 1000\n",
         {{0x10FD, 0x1000}}},
        {"a word above 64 KiB shows its whole address",
         0x10000,
         {{0x10050, 0x0ABC}},
         {{0x0050, 0x1000}},
         "1000\n",
         "ZEQ  : Offset = 10050 : Segment value = 0ABC -> 1ABC\n",
         {{0x10050, 0x1ABC}}},
    };
    for (const trace_case& c : cases) {
        SCOPED_TRACE(c.what);
        exe_layout s = entry_at_0100(c.bin);
        for (auto [at, value] : c.words) {
            put_word(s.image, at, value);
        }
        s.relocations = c.entries;
        bytes expected = s.image;
        for (auto [at, value] : c.patched) {
            put_word(expected, at, value);
        }
        converted result = convert(s, c.segment);
        EXPECT_EQ(result.trace, c.trace);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.image, bytes(expected.begin() + 0x100, expected.end()));
    }
}

// An entry point in front of the load image, in the header's last paragraph
// (FFFF:0000 is -10h): the image starts there, and a relocated word of the
// load image lies 10h bytes further into it than its address says.
TEST(FixupPass, EntryInFrontOfTheLoadImage) {
    exe_layout s;
    s.cs = 0xFFFF;
    s.image.assign(0x40, 0);
    put_word(s.image, 0x10, 0x1234);
    s.relocations = {{0x0010, 0x0000}};
    const bytes file = build_exe(s);
    bytes expected(file.begin() + std::size_t{s.header_paragraphs} * 16 - 0x10, file.end());
    put_word(expected, 0x20, 0x2234);
    converted c = convert(s, "1000\n");
    EXPECT_EQ(c.trace, "ZEQ  : Offset = 00010 : Segment value = 1234 -> 2234\n");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.image, expected);
}

// Image position 2047 is the first chunk's last byte: its word is completed by
// the second chunk and patched before the first chunk is written.
TEST(FixupPass, PatchesWordsSplitAcrossChunks) {
    exe_layout s = entry_at_0100(3 * 2048 + 100);
    s.relocations = {
        {0x0A00, 0x0000}, // position 0x900, second chunk
        {0x08FF, 0x0000}, // position 2047, split
        {0x0900, 0x0000}, // position 2048, overlaps the split word
        {0x00FF, 0x0080}, // 0000:08FF again, written another way
        {0x10FF, 0x0000}, // position 4095, split at the next boundary
        {0x0200, 0x0000}, // position 0x100, first chunk
    };
    put_word(s.image, 0x08FF, 0x1234);
    put_word(s.image, 0x0A00, 0x0101);
    put_word(s.image, 0x10FF, 0xFFFF);
    converted c = convert(s, "10\n");

    // Chunk order; within a chunk the carried word first, then table order.
    EXPECT_EQ(c.trace,
              "ZEQ  : Offset = 00200 : Segment value = 0000 -> 0010\n" // chunk 0
              "ZEQ  : Offset = 008FF : Segment value = 1234 -> 1244\n" // chunk 1: carried twice
              "ZEQ  : Offset = 008FF : Segment value = 1244 -> 1254\n"
              "ZEQ  : Offset = 00A00 : Segment value = 0101 -> 0111\n"
              "ZEQ  : Offset = 00900 : Segment value = 0012 -> 0022\n"   // 0x8FF's high byte
              "ZEQ  : Offset = 010FF : Segment value = FFFF -> 000F\n"); // chunk 2: carried
    EXPECT_EQ(c.status, 0);

    bytes expected(s.image.begin() + 0x100, s.image.end());
    put_word(expected, 0x0100, 0x0010);
    expected[0x07FF] = 0x54; // 0x1234 + 2 * 0x10, then its high byte patched again
    expected[0x0800] = 0x22;
    put_word(expected, 0x0900, 0x0111);
    put_word(expected, 0x0FFF, 0x000F);
    EXPECT_EQ(c.image, expected);
}

// FFF0:0100 is the load image's first byte: the copy starts there, and the
// entries are placed from there too.
TEST(FixupPass, NegativeCodeSegment) {
    exe_layout s;
    s.cs = 0xFFF0;
    s.ip = 0x0100;
    s.image.assign(0x3000, 0);
    s.relocations = {{0x0004, 0x0000}, {0x0000, 0x0100}, {0x07FF, 0x0000}};
    put_word(s.image, 0x0004, 0x0001);
    converted c = convert(s, "0800\n");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.trace, "ZEQ  : Offset = 00004 : Segment value = 0001 -> 0801\n"
                       "ZEQ  : Offset = 007FF : Segment value = 0000 -> 0800\n"
                       "ZEQ  : Offset = 01000 : Segment value = 0000 -> 0800\n");
    EXPECT_EQ(c.image, image_from_entry(s, 0x0800));
}

// Many entries at random places, duplicates and chunk edges among them,
// against a plain loader's idea of the image. Words that overlap without
// being the same word are left out: their sum depends on the order of patching.
TEST(FixupPass, AgreesWithALoaderOnManyEntries) {
    std::mt19937 random(2026);
    exe_layout s;
    s.ip = 0x0010;
    s.image = pattern_bytes(9 * 2048 + 777);
    const std::size_t origin = 0x10;
    std::vector<std::size_t> places = {origin, origin + 2047, origin + 4095, s.image.size() - 2};
    for (int i = 0; i < 3000; ++i) {
        places.push_back(origin + random() % (s.image.size() - origin - 1));
    }
    places.push_back(origin + 2047); // a duplicate at a chunk boundary
    places.push_back(places[10]);    // and one inside a chunk
    std::vector<int> word_at(s.image.size(), -1);
    std::size_t kept = 0;
    for (std::size_t at : places) {
        auto taken_by_other = [&](std::size_t byte) {
            return word_at[byte] >= 0 && word_at[byte] != static_cast<int>(at);
        };
        if (taken_by_other(at) || taken_by_other(at + 1)) {
            continue;
        }
        word_at[at] = word_at[at + 1] = static_cast<int>(at);
        // The same address, spelt with different segments.
        std::size_t back = random() % 8;
        std::uint16_t segment = static_cast<std::uint16_t>((at >> 4) > back ? (at >> 4) - back : 0);
        s.relocations.push_back(
            {static_cast<std::uint16_t>(at - std::size_t{segment} * 16), segment});
        ++kept;
    }
    s.header_paragraphs = static_cast<std::uint16_t>((28 + 4 * s.relocations.size() + 15) / 16);
    converted c = convert(s, "BEEF\n");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.image, image_from_entry(s, 0xBEEF));
    EXPECT_EQ(static_cast<std::size_t>(std::count(c.trace.begin(), c.trace.end(), '\n')), kept);
}
