// The windowed copy: the destination holds exactly the image from the code
// origin to the image end, read and written in the window's request sizes,
// and a source that ends early or fails is reported.
#include "main_in_child.h"
#include "run_scenarios.h"
#include "wrapped_calls.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::uint16_t origin = 0x300; // 512-byte header, entry at 0000:0100

exe_layout image_of_size(std::size_t bin, std::size_t past_end = 0) {
    exe_layout s;
    s.ip = 0x100;
    s.image = pattern_bytes(0x100 + bin, static_cast<unsigned>(bin));
    s.trailing = pattern_bytes(past_end, 99);
    return s;
}

} // namespace

TEST(ImageCopy, DestinationIsTheImageFromTheCodeOrigin) {
    scratch_dir dir;
    for (std::size_t bin : {0, 1, 1000, 2047, 2048, 2049, 4096, 5000, 6144, 70000}) {
        for (std::size_t past_end : {0, 3000}) {
            SCOPED_TRACE(testing::Message() << bin << " bytes, " << past_end << " past the end");
            exe_layout s = image_of_size(bin, past_end);
            write_file(dir / "PROG.EXE", build_exe(s));
            ::unlink((dir / "PROG.BIN").c_str()); // each case makes its own
            run_result r = run_zeq({.dir = dir.path, .args = {"/Q", "PROG"}});
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(file_exists(dir / "PROG.BIN"));
            EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s));
        }
    }
}

// Each case is a whole run of main's own steps (zeq_main) in a child of the
// test, so the copy starts from the state that the steps before it leave,
// and the requests that it makes of the two files are recorded.
TEST(ImageCopy, ReadsWholeChunksAndWritesTheLastTwoTogether) {
    struct request_case {
        std::uint32_t bin;
        const char* requests; // what the copy asked of the source, then of the destination
    };
    const request_case cases[] = {
        {0, "reads: writes:"},
        {1000, "reads: 1000 writes: 1000"},
        {2048, "reads: 2048 writes: 2048"},
        {2049, "reads: 2048 1 writes: 2049"},
        {4096, "reads: 2048 2048 writes: 4096"},
        {5000, "reads: 2048 2048 904 writes: 2048 2952"},
        {6144, "reads: 2048 2048 2048 writes: 2048 4096"},
    };
    scratch_dir dir;
    for (const request_case& c : cases) {
        SCOPED_TRACE(c.bin);
        exe_layout s = image_of_size(c.bin);
        write_file(dir / "PROG.EXE", build_exe(s));
        main_in_child(dir, {"PROG", "/Q"}, 0, [&] { record_copy_requests = true; });
        EXPECT_EQ(recorded_copy_requests(), c.requests);
        EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s));
    }
}

// A read that fails after part of a block has come is a failed read, not the
// end of the file: a failing disk is reported as one, not as a short source.
TEST(ImageCopy, ReadThatFailsMidBlockIsReported) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(image_of_size(5000)));
    EXPECT_EQ(main_in_child(dir, {"PROG", "/Q"}, 1,
                            // The header, the bytes up to the code, then
                            // the copy's first block: 100 bytes, then EIO.
                            [] { follow_plan("read@source:3:part:100,read@source:4:error:5"); }),
              names_lines("PROG.EXE", "PROG.BIN") + origin_line(0, 0x100) +
                  "Error: cannot read PROG.EXE\n");
}

// A source that ends exactly where a chunk ends, before its image does: the
// read that finds the end brings nothing to patch, so the trace shows the
// words that arrived and no other, the split word's included.
TEST(ImageCopy, SourceEndingAtAChunksEndTracesOnlyWhatArrived) {
    exe_layout s;
    s.image.assign(4096, 0);
    put_word(s.image, 0x10, 0x1111);
    s.relocations = {{0x0010, 0}, {0x07FF, 0}, {0x0900, 0}}; // the first chunk, split, the second
    const bytes file = build_exe(s);
    const std::size_t header = std::size_t{s.header_paragraphs} * 16;
    scratch_dir dir;
    run_result r =
        run_with_source_pipe({.dir = dir.path, .args = {"PROG"}, .input = "1000\n"},
                             {"PROG.EXE", bytes(file.begin(), file.begin() + header + 2048)});
    const std::size_t size_line = r.out.find("ZEQ  : BIN file size = ");
    ASSERT_NE(size_line, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.find("\n\n", size_line) + 2),
              "ZEQ  : Offset = 00010 : Segment value = 1111 -> 2111\n"
              "Error: unexpected end of file in PROG.EXE\n");
    EXPECT_EQ(r.status, 1);
    exe_layout cut = s;
    cut.image.resize(2048);
    cut.relocations = {{0x0010, 0}};
    EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(cut, 0x1000));
}

// A source that ends inside its image while the destination cannot take the
// bytes read so far: the failed write names the destination, in the first
// chunk and in a later one alike.
TEST(ImageCopy, ShortSourceAndAFailingDestinationNamesTheDestination) {
    scratch_dir dir;
    write_file(dir / "PROG.EXE", build_exe(image_of_size(5000)));
    // The header, the bytes up to the code, then the copy's blocks.
    for (const char* plan : {"read@source:3:part:100,read@source:4:zero,write@dest:1:error:5",
                             "read@source:4:part:100,read@source:5:zero,write@dest:1:error:5"}) {
        SCOPED_TRACE(plan);
        EXPECT_EQ(main_in_child(dir, {"PROG", "/Q"}, 1, [plan] { follow_plan(plan); }),
                  names_lines("PROG.EXE", "PROG.BIN") + origin_line(0, 0x100) +
                      "Error: cannot write PROG.BIN\n");
    }
}

// A pipe cannot be measured in advance: a source that ends early is noticed
// by the read that comes up short, and the bytes read, fixed up as far as
// both bytes of a word arrived, are written before the error line.
TEST(ImageCopy, PipeThatEndsEarlyKeepsWhatWasRead) {
    const exe_layout plain = image_of_size(5000);
    const exe_layout relocated = two_chunk_program(); // origin at file offset 0x50
    const std::string plain_lines =
        origin_line(0, 0x100) + "Error: unexpected end of file in PROG.EXE\n";
    const std::string relocated_lines = origin_line(0, 0x10) + segment_prompt + "1000\n" +
                                        "Error: unexpected end of file in PROG.EXE\n";
    struct cut_case {
        const exe_layout& layout;
        std::size_t delivered; // bytes the pipe delivers
        const std::string& lines;
        bool reaches_origin;
    };
    const cut_case cases[] = {
        {plain, 100, plain_lines, false},
        {plain, origin - 1, plain_lines, false},
        {plain, origin, plain_lines, true},
        {plain, origin + 1, plain_lines, true},
        {plain, origin + 2048, plain_lines, true},
        {plain, origin + 3000, plain_lines, true},
        {plain, origin + 4999, plain_lines, true},
        {relocated, 0x50 + 1, relocated_lines, true},
        {relocated, 0x50 + 2047, relocated_lines, true}, // the split word's first byte alone
        {relocated, 0x50 + 2048, relocated_lines, true},
        {relocated, 0x50 + 2049, relocated_lines, true},
        {relocated, 0x50 + 2283, relocated_lines, true},
    };
    scratch_dir dir;
    for (const cut_case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.delivered << " bytes, " << c.layout.relocations.size() << " relocations");
        ::unlink((dir / "PROG.BIN").c_str());
        const bytes file = build_exe(c.layout);
        run_result r =
            run_with_source_pipe({.dir = dir.path, .args = {"PROG", "/Q"}, .input = "1000\n"},
                                 {"PROG.EXE", bytes(file.begin(), file.begin() + c.delivered)});
        EXPECT_EQ(r.out, names_lines("PROG.EXE", "PROG.BIN") + c.lines);
        EXPECT_EQ(r.status, 1);
        if (c.reaches_origin) {
            exe_layout cut = c.layout;
            cut.image.resize(c.delivered - std::size_t{c.layout.header_paragraphs} * 16);
            EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(cut, 0x1000));
        } else {
            EXPECT_FALSE(file_exists(dir / "PROG.BIN"));
        }
    }
}

// A pipe that ends early, and a destination whose close then fails, as some
// file systems report a failed write only there: the bytes kept may not have
// reached it, so the run reports the write that failed, before the source's
// end could be reported instead.
TEST(ImageCopy, PipeThatEndsEarlyIntoADestinationWhoseCloseFails) {
    const exe_layout s = image_of_size(5000);
    const bytes file = build_exe(s);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], file.data(), origin + 3000), origin + 3000); // fits the pipe
    ::close(ends[1]);
    // "." in the name, so that no extension is added.
    const std::string source = "/proc/./self/fd/" + std::to_string(ends[0]);
    scratch_dir dir;
    const std::string report = main_in_child(dir, {source, "PROG.BIN", "/Q"}, 1,
                                             [] { follow_plan("close@dest:1:error:5"); });
    ::close(ends[0]);
    EXPECT_EQ(report, names_lines(source, "PROG.BIN") + origin_line(0, 0x100) +
                          "Error: cannot write PROG.BIN\n");
}

TEST(ImageCopy, WholeImageThroughAPipe) {
    const exe_layout s = image_of_size(5000, 100);
    scratch_dir dir;
    run_result r =
        run_with_source_pipe({.dir = dir.path, .args = {"PROG", "/Q"}}, {"PROG.EXE", build_exe(s)});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "PROG.BIN"), image_from_entry(s));
}

// Cut the source at every length: never a crash, one error line and status 1
// for every length short of the image end, a correct image from there on.
TEST(ImageCopy, SourceCutAtEveryLength) {
    const exe_layout s = two_chunk_program();
    bytes file = build_exe(s);
    const bytes expected = image_from_entry(s, 0x1000);
    file.resize(file.size() + 16, 0xEE); // bytes past the image end are never read
    const std::size_t image_end = file.size() - 16;

    constexpr unsigned workers = 8;
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            scratch_dir dir;
            // Each worker stops at the first failure, of any worker.
            for (std::size_t length = w; length <= file.size() && !testing::Test::HasFailure();
                 length += workers) {
                bytes cut(file.begin(), file.begin() + length);
                write_file(dir / "PROG.EXE", cut);
                std::filesystem::remove(dir / "PROG.BIN");
                run_result r =
                    run_zeq({.dir = dir.path, .args = {"PROG", "/Q"}, .input = "1000\n"});
                if (length < image_end) {
                    EXPECT_EQ(r.status, 1) << length;
                    std::size_t last_line = r.out.rfind('\n', r.out.size() - 2) + 1;
                    EXPECT_EQ(r.out.compare(last_line, 7, "Error: "), 0) << length << r.out;
                    EXPECT_EQ(r.out.find("Error: "), last_line) << length << r.out;
                    EXPECT_FALSE(file_exists(dir / "PROG.BIN")) << length;
                } else {
                    EXPECT_EQ(r.status, 0) << length << r.out;
                    EXPECT_EQ(read_file(dir / "PROG.BIN"), expected) << length;
                }
                EXPECT_EQ(read_file(dir / "PROG.EXE"), cut);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
}
