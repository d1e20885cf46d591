// Real programs: executables made by the flat assembler from programs/, each
// converted by zeq for a segment, loaded into an 8086 emulator at that
// segment and run to HLT. Each leaves results that are right only when every
// relocated word was patched once, for that segment, and the image starts at
// the entry point.
#include "run_zeq.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <map>

#ifdef ZEQ_PROGRAMS_DIR
#include <unicorn/unicorn.h>
#endif

namespace {

/// What the emulator left behind: registers and memory after HLT.
struct machine_state {
    std::map<std::string, std::uint16_t> registers;
    std::function<std::uint16_t(std::uint32_t)> word_at; ///< a word at a linear address
};

struct program {
    const char* name;
    /// The program's own results, given the segment it was loaded at.
    std::function<void(const machine_state&, std::uint16_t)> check;
};

void PrintTo(const program& p, std::ostream* os) {
    *os << p.name;
}

std::uint16_t sum_of_three_times(unsigned count) {
    unsigned sum = 0;
    for (unsigned k = 1; k <= count; ++k) {
        sum += 3 * k;
    }
    return static_cast<std::uint16_t>(sum);
}

const program programs[] = {
    {"entry0",
     [](const machine_state& m, std::uint16_t) {
         EXPECT_EQ(m.registers.at("DX"), 0x101C);
         EXPECT_EQ(m.registers.at("AX"), 0x3054);
         std::uint32_t results = std::uint32_t{m.registers.at("ES")} * 16;
         EXPECT_EQ(m.word_at(results), 0x101C);
         EXPECT_EQ(m.word_at(results + 2), 0x3054);
     }},
    {"entry100",
     [](const machine_state& m, std::uint16_t segment) {
         EXPECT_EQ(m.registers.at("AX"), 0x4321);
         EXPECT_EQ(m.registers.at("CX"), 0);
         EXPECT_EQ(m.registers.at("DS"), segment); // the first segment of the image
     }},
    {"later",
     [](const machine_state& m, std::uint16_t) {
         EXPECT_EQ(m.registers.at("AX"), 0xBEEF);
         EXPECT_EQ(m.registers.at("BX"), 0x5A5A);
         EXPECT_EQ(m.registers.at("DX"), 0);
     }},
    {"chunks",
     [](const machine_state& m, std::uint16_t) {
         EXPECT_EQ(m.registers.at("DX"), 0xFFFF);
         EXPECT_EQ(m.registers.at("BP"), 5);
     }},
    {"split",
     [](const machine_state& m, std::uint16_t) {
         EXPECT_EQ(m.registers.at("DX"), 0xCAFE);
         EXPECT_EQ(m.registers.at("AX"), 0x2222);
     }},
    {"many",
     [](const machine_state& m, std::uint16_t) {
         EXPECT_EQ(m.registers.at("DX"), sum_of_three_times(2100));
         EXPECT_EQ(m.registers.at("CX"), 0);
     }},
    {"big",
     [](const machine_state& m, std::uint16_t) {
         EXPECT_EQ(m.registers.at("AX"), 0x7E57);
         EXPECT_EQ(m.registers.at("DX"), 0);
         EXPECT_EQ(m.registers.at("CX"), 0x1234);
     }},
};

class RealProgram : public testing::TestWithParam<program> {};

TEST_P(RealProgram, RunsAtTheSegmentItWasConvertedFor) {
#ifndef ZEQ_PROGRAMS_DIR
    GTEST_SKIP() << ZEQ_PROGRAMS_SKIPPED;
#else
    const program& p = GetParam();
    const bytes exe = read_file(std::string(ZEQ_PROGRAMS_DIR) + "/" + p.name + ".EXE");
    ASSERT_FALSE(exe.empty()) << p.name << ".EXE was not assembled";

    for (std::uint16_t segment : {std::uint16_t{0x1000}, std::uint16_t{0x2345}}) {
        SCOPED_TRACE(testing::Message() << "segment " << std::hex << segment);
        scratch_dir dir;
        write_file(dir / "PROG.EXE", exe);
        char line[16];
        std::snprintf(line, sizeof line, "%X\n", unsigned{segment});
        run_result r = run_zeq({.dir = dir.path, .args = {"PROG", "/Q"}, .input = line});
        ASSERT_EQ(r.status, 0) << r.out;
        const bytes bin = read_file(dir / "PROG.BIN");
        const dos_load dos = load_like_dos(exe, segment);
        const bytes loaded = dos.from_entry();
        // An image of the wrong size is not worth running; otherwise both checks
        // run, so a fault shows in the bytes and in what the program computes.
        ASSERT_EQ(bin.size(), loaded.size());
        auto differ = std::mismatch(bin.begin(), bin.end(), loaded.begin(), loaded.end());
        EXPECT_TRUE(differ.first == bin.end() && differ.second == loaded.end())
            << "the image differs from a DOS load at byte " << std::hex
            << (differ.first - bin.begin());

        uc_engine* uc = nullptr;
        ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), UC_ERR_OK);
        ASSERT_EQ(uc_mem_map(uc, 0, 0x200000, UC_PROT_ALL), UC_ERR_OK);
        std::uint32_t load_at = std::uint32_t{segment} * 16 + dos.entry;
        ASSERT_EQ(uc_mem_write(uc, load_at, bin.data(), bin.size()), UC_ERR_OK);
        int cs = segment + dos.cs, ip = dos.ip, ss = 0x9000, sp = 0xFFFE;
        uc_reg_write(uc, UC_X86_REG_CS, &cs);
        uc_reg_write(uc, UC_X86_REG_IP, &ip);
        uc_reg_write(uc, UC_X86_REG_SS, &ss);
        uc_reg_write(uc, UC_X86_REG_SP, &sp);
        EXPECT_EQ(uc_emu_start(uc, load_at, 0xFFFFFFFF, 0, 1000000), UC_ERR_OK);

        machine_state m;
        const std::pair<const char*, int> names[] = {
            {"AX", UC_X86_REG_AX}, {"BX", UC_X86_REG_BX}, {"CX", UC_X86_REG_CX},
            {"DX", UC_X86_REG_DX}, {"BP", UC_X86_REG_BP}, {"SI", UC_X86_REG_SI},
            {"DI", UC_X86_REG_DI}, {"CS", UC_X86_REG_CS}, {"IP", UC_X86_REG_IP},
            {"DS", UC_X86_REG_DS}, {"ES", UC_X86_REG_ES}};
        for (auto [name, id] : names) {
            int value = 0;
            uc_reg_read(uc, id, &value);
            m.registers[name] = static_cast<std::uint16_t>(value);
        }
        m.word_at = [uc](std::uint32_t address) {
            std::uint8_t b[2] = {};
            uc_mem_read(uc, address, b, 2);
            return static_cast<std::uint16_t>(b[0] | b[1] << 8);
        };
        // Stopped by HLT, not by the instruction limit.
        std::uint32_t stop = std::uint32_t{m.registers["CS"]} * 16 + m.registers["IP"] - 1;
        EXPECT_EQ(m.word_at(stop) & 0xFF, 0xF4) << "the program did not reach HLT";
        p.check(m, segment);
        uc_close(uc);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Assembled, RealProgram, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<program>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
