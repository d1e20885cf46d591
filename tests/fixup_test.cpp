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
    run_result r = run_zeq(dir.path, {"PROG"}, segment_line);
    converted c{read_file(dir / "PROG.BIN"), "", r.status};
    std::size_t size_line = r.out.find("ZEQ  : BIN file size = ");
    if (size_line != std::string::npos) {
        c.trace = r.out.substr(r.out.find("\n\n", size_line) + 2);
    }
    run_result quiet = run_zeq(dir.path, {"PROG", "/Q"}, segment_line);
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
    bytes file = build_exe(s);
    write_file(dir / "PROG.EXE", file);
    run_result r = run_zeq(dir.path, {"PROG"}, "2000\n");
    EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + "ZEQ  : Code origin = 0000:0100 \n" +
                         "ZEQ  : Start segment for fix-ups = 2000\n" + listing_of(file) +
                         "ZEQ  : BIN file size = 00200(000512)\n\n" +
                         "ZEQ  : Offset = 00123 : Segment value = 0000 -> 2000\n" +
                         "ZEQ  : Offset = 00140 : Segment value = F000 -> 1000\n");
    EXPECT_EQ(r.status, 0);
    bytes expected(s.image.begin() + 0x100, s.image.end());
    put_word(expected, 0x23, 0x2000);
    put_word(expected, 0x40, 0x1000); // the addition wraps at 16 bits
    EXPECT_EQ(read_file(dir / "PROG.BIN"), expected);
}

TEST(FixupPass, PassesOverEntriesOutsideTheImage) {
    exe_layout s = entry_at_0100(0x100);
    for (std::size_t i = 0; i < s.image.size(); ++i) {
        s.image[i] = static_cast<std::uint8_t>(i);
    }
    s.relocations = {
        {0x0000, 0x0000}, // in front of the code origin
        {0x00FF, 0x0000}, // straddles the code origin
        {0x01FF, 0x0000}, // first byte is the image's last
        {0x0200, 0x0000}, // at the image end
        {0xFFFF, 0xFFFF}, // far away
        {0x0110, 0x0000}, // the only one inside
    };
    converted c = convert(s, "1\n");
    bytes expected(s.image.begin() + 0x100, s.image.end());
    put_word(expected, 0x10, static_cast<std::uint16_t>(word_at(expected, 0x10) + 1));
    EXPECT_EQ(c.image, expected);
    EXPECT_EQ(c.trace, trace_line(0x110, 0x1110, 0x1111));
}

TEST(FixupPass, SameWordTwiceInsideAChunk) {
    exe_layout s = entry_at_0100(0x100);
    s.relocations = {{0x0120, 0x0000}, {0x0000, 0x0012}};
    converted c = convert(s, "1000\n");
    EXPECT_EQ(c.trace, trace_line(0x120, 0x0000, 0x1000) + trace_line(0x120, 0x1000, 0x2000));
    EXPECT_EQ(word_at(c.image, 0x20), 0x2000);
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
    EXPECT_EQ(c.trace, trace_line(0x200, 0x0000, 0x0010) +     // chunk 0
                           trace_line(0x8FF, 0x1234, 0x1244) + // chunk 1: carried twice
                           trace_line(0x8FF, 0x1244, 0x1254) + trace_line(0xA00, 0x0101, 0x0111) +
                           trace_line(0x900, 0x0012, 0x0022) +  // 0x8FF's high byte and the next
                           trace_line(0x10FF, 0xFFFF, 0x000F)); // chunk 2: carried
    EXPECT_EQ(c.status, 0);

    bytes expected(s.image.begin() + 0x100, s.image.end());
    put_word(expected, 0x0100, 0x0010);
    expected[0x07FF] = 0x54; // 0x1234 + 2 * 0x10, then its high byte patched again
    expected[0x0800] = 0x22;
    put_word(expected, 0x0900, 0x0111);
    put_word(expected, 0x0FFF, 0x000F);
    EXPECT_EQ(c.image, expected);
}

TEST(FixupPass, WordAtTheImagesLastByteStaysAsItIs) {
    for (std::size_t bin : {0x100, 2048, 4096}) {
        SCOPED_TRACE(bin);
        exe_layout s = entry_at_0100(bin);
        std::uint16_t last = static_cast<std::uint16_t>(0x100 + bin - 1);
        s.image[last] = 0xAA;
        s.relocations = {{last, 0x0000}, {static_cast<std::uint16_t>(last - 2), 0x0000}};
        converted c = convert(s, "1000\n");
        EXPECT_EQ(c.trace, trace_line(last - 2, 0x0000, 0x1000));
        EXPECT_EQ(c.image.back(), 0xAA);
        EXPECT_EQ(c.image.size(), bin);
    }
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
    EXPECT_EQ(c.trace, trace_line(0x0004, 0x0001, 0x0801) + trace_line(0x07FF, 0x0000, 0x0800) +
                           trace_line(0x1000, 0x0000, 0x0800));
    EXPECT_EQ(c.image, load_image(s, 0x0800));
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
    ASSERT_GT(kept, 2000u);
    s.header_paragraphs = static_cast<std::uint16_t>((28 + 4 * s.relocations.size() + 15) / 16);
    converted c = convert(s, "BEEF\n");
    EXPECT_EQ(c.status, 0);
    bytes expected = load_image(s, 0xBEEF);
    EXPECT_EQ(c.image, bytes(expected.begin() + origin, expected.end()));
    EXPECT_EQ(static_cast<std::size_t>(std::count(c.trace.begin(), c.trace.end(), '\n')), kept);
}
