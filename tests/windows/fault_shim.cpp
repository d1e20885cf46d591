// Linked into zeq-faults.exe, a zeq.exe for the tests under Wine: it takes
// the place of the import entries (__imp_NAME) of the Win32 and C run-time
// calls that zeq.exe's platform code makes, so that every call of zeq's
// passes through here, is counted, and one of them can be made to fail.
//
//   ZEQ_FAULT=PLAN                 the calls that fail, in the plan
//                                  language of tests/fault_plan.h:
//                                  CALL[@TARGET]:NTH:HOW[:ERROR] steps,
//                                  each the NTH call of CALL (counted from
//                                  1; with TARGET, among its calls about
//                                  standard input, the report, the source
//                                  or the destination alone), and
//                                  "model:WHAT" steps (see below). HOW is
//                                  "error" (the failure value, with ERROR
//                                  as the system's or the C run-time's
//                                  error number), "short" (a read or write
//                                  of half the bytes), "zero" (a write of
//                                  none), "keeps-zero" (that call and every
//                                  later one on its handle or descriptor
//                                  write none), "ones" (that call and every
//                                  later one read or write one byte or unit
//                                  at most), "always" (that call and every
//                                  later one fail with ERROR) or, for
//                                  _get_osfhandle, "invalid" (-1 as the
//                                  handle it holds, errno left as it was)
//                                  or "no-handle" (-2, what a newer C
//                                  run-time gives for a standard stream it
//                                  holds with no handle) or, for
//                                  GetFileType, "unknown" (a handle of a
//                                  type the system does not know, with no
//                                  error). malloc and calloc count from
//                                  wmain on, and fail with null; for them,
//                                  "over" refuses, from that call on, every
//                                  block of more than ERROR bytes. A plan
//                                  this shim cannot read ends the run with
//                                  status 97 before zeq starts
//   ZEQ_FAULT_COUNTS=FILE          at the end, a line for each NAME: its
//                                  count, and for _read and _write the
//                                  descriptor of each call; and a line
//                                  "live-blocks N": the blocks of malloc
//                                  and calloc taken from wmain on and not
//                                  yet freed; "dest-written N" and
//                                  "dest-emptied 0|1": the bytes written to
//                                  the destination, and whether it was
//                                  emptied; and for each NAME a line
//                                  "target:NAME COUNT T..." with the file
//                                  each call was about (fault_target's
//                                  values); and for each NAME a line
//                                  "before:NAME COUNT U...": the UTF-16
//                                  units written to the console (see
//                                  ZEQ_CONSOLE) before each call
//   ZEQ_CONSOLE=FILE               standard output is a console: so say
//                                  GetConsoleMode and _isatty, and
//                                  WriteConsoleW appends the UTF-16 text it
//                                  takes to FILE ("short" takes half,
//                                  "zero" none), and its count to FILE.calls
//
// Each interposed call finds the real one in its DLL at its first use. The
// calls are held to what Windows itself asks of them where Wine is more
// lenient: UTF-8 conversions take no flag but the one for invalid input, a
// failed query of a file leaves its record holding anything, a pipe tells no
// file id, and a query is answered only on a handle with the access right it
// needs. Wine checks no access right; Windows does, so each handle's rights
// are kept as its opener asked for them (the C run-time's _wopen asks for
// GENERIC_WRITE alone for _O_WRONLY, GENERIC_READ for _O_RDONLY), and the
// older query (GetFileInformationByHandle, which reads FileBasicInformation)
// and GetFileSizeEx are refused with ERROR_ACCESS_DENIED on a handle without
// FILE_READ_ATTRIBUTES, as their pages and NtQueryInformationFile's say;
// FileIdInfo needs none (MS-FSA 2.1.5.11.31). GENERIC_READ and
// GENERIC_EXECUTE hold FILE_READ_ATTRIBUTES, GENERIC_WRITE does not
// ("File Security and Access Rights"). ReOpenFile, which Wine 8 refuses for
// the standard handles a process inherits, gives what its page says Windows
// gives: a second handle to the same file with the rights asked for.
// The models, each "model:WHAT" in ZEQ_FAULT:
//   no-file-id         the volume offers no FileIdInfo, as FAT32 and exFAT,
//                      SMB 2.x shares and every volume before Windows 8: it
//                      is refused as an invalid parameter
//                      (FILE_INFO_BY_HANDLE_CLASS; MS-SMB2 3.3.5.20.1)
//   zero-id            FileIdInfo answers with an id of 0, no 128-bit id
//   unknown-id         FileIdInfo answers with all ones, an id that "cannot
//                      be established" (MS-FSCC 2.1.10)
//   report-write-only  standard output opened for writing alone, as a
//                      caller's _wopen(_O_WRONLY) hands it over
//   dest-write-only    the destination may be written but not read, as in
//                      a folder whose rights let files be dropped in:
//                      CreateFileW asking GENERIC_READ of it is denied
//   lone-surrogate     each "<D800>" in the arguments is the lone surrogate
//                      U+D800, which a Windows caller can pass (a name may
//                      hold one) and no UTF-8 command line under Wine can
// Every block of malloc and calloc carries a guard behind it, checked when
// it is freed and, for those never freed, at the end: a write past its end
// ends zeq.exe with status 99. A null name handed to _wopen or CreateFileW,
// or a negative descriptor to _dup2, ends it with 98, as Windows' C run-time
// ends a program that hands it an invalid parameter.
#include "../fault_plan.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>

namespace {

enum call_name {
    CreateFileW_call,
    CloseHandle_call,
    GetConsoleMode_call,
    GetFileInformationByHandle_call,
    GetFileInformationByHandleEx_call,
    GetFileSizeEx_call,
    GetFileType_call,
    MultiByteToWideChar_call,
    ReOpenFile_call,
    WideCharToMultiByte_call,
    WriteConsoleW_call,
    calloc_call,
    malloc_call,
    chsize_call,
    close_call,
    dup2_call,
    get_osfhandle_call,
    isatty_call,
    open_call,
    open_osfhandle_call,
    read_call,
    setmode_call,
    wopen_call,
    write_call,
    call_count
};

const char* const names[call_count] = {"CreateFileW",
                                       "CloseHandle",
                                       "GetConsoleMode",
                                       "GetFileInformationByHandle",
                                       "GetFileInformationByHandleEx",
                                       "GetFileSizeEx",
                                       "GetFileType",
                                       "MultiByteToWideChar",
                                       "ReOpenFile",
                                       "WideCharToMultiByte",
                                       "WriteConsoleW",
                                       "calloc",
                                       "malloc",
                                       "_chsize_s",
                                       "_close",
                                       "_dup2",
                                       "_get_osfhandle",
                                       "_isatty",
                                       "_open",
                                       "_open_osfhandle",
                                       "_read",
                                       "_setmode",
                                       "_wopen",
                                       "_write"};

unsigned counted[call_count];
// The descriptors of the first reads and writes, in order.
constexpr unsigned kept_descriptors = 4096;
int read_descriptors[kept_descriptors];
int write_descriptors[kept_descriptors];
// The file each call was about, of the first calls of each name.
fault_target call_targets[call_count][kept_descriptors];
// The units written to the console so far, and before each of the first
// calls of each name: on a console each print is written at once, so this
// is what the run had printed before the call.
unsigned long long console_units = 0;
unsigned long long units_before[call_count][kept_descriptors];
// What the run wrote of the destination, and whether it emptied it.
unsigned long long dest_written = 0;
bool dest_emptied = false;
// What ZEQ_FAULT plans: for which call, about which file, from which call
// on, how, and the error.
struct plan {
    call_name call = call_count;
    fault_target target = fault_target::any;
    unsigned nth = 0;
    // 'e'rror, 's'hort, 'z'ero, 'k'eeps-zero, 'o'nes, 'a'lways, 'i'nvalid,
    // 'n'o-handle, 'u'nknown or o'v'er
    char how = 0;
    int error = 0;
    unsigned seen = 0; ///< the calls about its target so far
};
constexpr int max_plans = 16;
plan plans[max_plans];
int plan_count = 0;
// The system the run is given ("model:WHAT").
bool volume_without_file_id = false;
bool volume_zero_id = false;
bool volume_unknown_id = false;
bool report_write_only = false;
bool lone_surrogates = false;
bool dest_write_only = false;
int planned_error = 0;    // the error of the call that fails now
bool zeq_started = false; // wmain reached: the C run-time's start-up is done
long live_blocks = 0;
long blocks_before_wmain = 0;
void check_live_blocks();

[[noreturn]] void unreadable_plan(const char* text) {
    std::fprintf(stderr, "fault shim: no plan it can follow: %s\n", text);
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), 97);
    for (;;) {
    }
}

void save_counts() {
    const char* path = std::getenv("ZEQ_FAULT_COUNTS");
    std::FILE* f = path != nullptr ? std::fopen(path, "wb") : nullptr;
    if (f == nullptr) {
        return;
    }
    for (int i = 0; i < call_count; ++i) {
        std::fprintf(f, "%s %u", names[i], counted[i]);
        const int* fds = i == read_call    ? read_descriptors
                         : i == write_call ? write_descriptors
                                           : nullptr;
        for (unsigned n = 0; fds != nullptr && n < counted[i] && n < kept_descriptors; ++n) {
            std::fprintf(f, " %d", fds[n]);
        }
        std::fprintf(f, "\n");
    }
    std::fprintf(f, "live-blocks %ld\n", live_blocks - blocks_before_wmain);
    std::fprintf(f, "dest-written %llu\n", dest_written);
    std::fprintf(f, "dest-emptied %d\n", dest_emptied ? 1 : 0);
    for (int i = 0; i < call_count; ++i) {
        std::fprintf(f, "target:%s %u", names[i], counted[i]);
        for (unsigned n = 0; n < counted[i] && n < kept_descriptors; ++n) {
            std::fprintf(f, " %d", static_cast<int>(call_targets[i][n]));
        }
        std::fprintf(f, "\n");
    }
    for (int i = 0; i < call_count; ++i) {
        std::fprintf(f, "before:%s %u", names[i], counted[i]);
        for (unsigned n = 0; n < counted[i] && n < kept_descriptors; ++n) {
            std::fprintf(f, " %llu", units_before[i][n]);
        }
        std::fprintf(f, "\n");
    }
    std::fclose(f);
}

void read_the_plan() {
    static bool read = false;
    if (read) {
        return;
    }
    read = true;
    std::atexit(save_counts);
    std::atexit(check_live_blocks);
    fault_step steps[max_plans];
    const char* text = std::getenv("ZEQ_FAULT");
    const int count = read_fault_plan(text != nullptr ? text : "", steps, max_plans);
    if (count < 0) {
        unreadable_plan(text);
    }
    const struct {
        const char* name;
        bool* set;
    } models[] = {
        {"no-file-id", &volume_without_file_id}, {"zero-id", &volume_zero_id},
        {"unknown-id", &volume_unknown_id},      {"report-write-only", &report_write_only},
        {"lone-surrogate", &lone_surrogates},    {"dest-write-only", &dest_write_only}};
    const struct {
        const char* name;
        char how;
    } hows[] = {{"error", 'e'},   {"short", 's'},  {"zero", 'z'},    {"keeps-zero", 'k'},
                {"ones", 'o'},    {"always", 'a'}, {"invalid", 'i'}, {"no-handle", 'n'},
                {"unknown", 'u'}, {"over", 'v'}};
    for (int i = 0; i < count; ++i) {
        const fault_step& step = steps[i];
        bool known = false;
        if (std::strcmp(step.call, "model") == 0) {
            for (const auto& m : models) {
                if (std::strcmp(m.name, step.how) == 0) {
                    *m.set = known = true;
                }
            }
        } else {
            plan& p = plans[plan_count++];
            p.target = step.target;
            p.nth = step.nth;
            p.error = static_cast<int>(step.value);
            for (int c = 0; c < call_count; ++c) {
                if (std::strcmp(names[c], step.call) == 0) {
                    p.call = call_name(c);
                }
            }
            for (const auto& h : hows) {
                if (std::strcmp(h.name, step.how) == 0) {
                    p.how = h.how;
                }
            }
            known = p.call != call_count && p.how != 0;
        }
        if (!known) {
            unreadable_plan(text);
        }
    }
}

// Counts the call, made about target; how it is to fail ('e', 's', 'z',
// 'k', 'o', 'i', 'n', 'u', 'v'), else 0. A plan with a target counts the
// calls about that file alone.
char this_call(call_name call, fault_target target = fault_target::any) {
    read_the_plan();
    const unsigned nth = ++counted[call];
    if (nth <= kept_descriptors) {
        call_targets[call][nth - 1] = target;
        units_before[call][nth - 1] = console_units;
    }
    // Every step counts the call about its file, also when an earlier step
    // is the one that fails it: each step's NTH is its own file's nth call.
    char chosen = 0;
    for (int i = 0; i < plan_count; ++i) {
        plan& p = plans[i];
        if (p.call != call || (p.target != fault_target::any && p.target != target)) {
            continue;
        }
        const unsigned n = p.target == fault_target::any ? nth : ++p.seen;
        if (n < p.nth || chosen != 0) {
            continue;
        }
        switch (p.how) {
        case 'a':
            chosen = 'e';
            break;
        case 'k':
        case 'o':
        case 'v':
            chosen = p.how;
            break;
        default:
            if (n == p.nth) {
                chosen = p.how;
            }
        }
        if (chosen != 0) {
            planned_error = p.error;
        }
    }
    return chosen;
}

// A block of size bytes that a wrapped malloc or calloc is to refuse.
bool block_refused(call_name call, std::size_t size) {
    if (!zeq_started) {
        return false;
    }
    const char how = this_call(call);
    return how == 'v' ? size > std::size_t(planned_error) : how != 0;
}

// What a read or write that is to come back short takes of count.
unsigned taken_of(char how, unsigned count) {
    if (count <= 1) {
        return count;
    }
    return how == 'o' ? 1 : how == 's' ? count / 2 : count;
}

template <typename F> F real(const wchar_t* dll, const char* name) {
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(dll), name)));
}

#define REAL(dll, name) static auto real_call = real<decltype(&name)>(dll, #name)
#define REAL_AS(as, dll, name) static auto as = real<decltype(&name)>(dll, #name)

// A failure of the system's: its error number, as GetLastError tells it.
bool win_fails(call_name call, fault_target target = fault_target::any) {
    if (this_call(call, target) != 'e') {
        return false;
    }
    ::SetLastError(static_cast<DWORD>(planned_error));
    return true;
}

// A failure of the C run-time's: -1 with errno.
bool crt_fails(call_name call, char& how, fault_target target = fault_target::any) {
    how = this_call(call, target);
    if (how != 'e') {
        return false;
    }
    errno = planned_error;
    return true;
}

// The C run-time of Windows ends a program that hands it an invalid
// parameter, as its handler of them does; Wine's returns an error.
[[noreturn]] void invalid_parameter() {
    static const char message[] = "fault shim: an invalid parameter handed to the system\n";
    DWORD put = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), message, sizeof message - 1, &put, nullptr);
    ::TerminateProcess(::GetCurrentProcess(), 98);
    for (;;) {
    }
}

// The access rights each handle was opened with, as its opener asked for
// them; a handle the run inherited (a standard stream) has read and write
// access, as the tests' launcher opens its files, except a standard output
// that the model opens for writing alone.
struct handle_rights {
    HANDLE handle;
    DWORD access;
    fault_target target; ///< the file it is about, for the plans that name one
};
constexpr unsigned kept_handles = 64;
handle_rights opened_handles[kept_handles];

bool is_standard_output(HANDLE h);

void opened_with(HANDLE h, DWORD access, fault_target target) {
    handle_rights* free_slot = nullptr;
    for (handle_rights& r : opened_handles) {
        if (r.handle == h || (free_slot == nullptr && r.handle == nullptr)) {
            free_slot = &r;
            if (r.handle == h) {
                break;
            }
        }
    }
    if (free_slot != nullptr) {
        *free_slot = {h, access, target};
    }
}

void closed(HANDLE h) {
    for (handle_rights& r : opened_handles) {
        if (r.handle == h) {
            r.handle = nullptr;
        }
    }
}

DWORD access_of(HANDLE h) {
    for (const handle_rights& r : opened_handles) {
        if (r.handle == h && h != nullptr) {
            return r.access;
        }
    }
    if (report_write_only && is_standard_output(h)) {
        return GENERIC_WRITE;
    }
    return GENERIC_READ | GENERIC_WRITE;
}

// FILE_GENERIC_READ and FILE_GENERIC_EXECUTE hold FILE_READ_ATTRIBUTES;
// FILE_GENERIC_WRITE does not.
bool may_read_attributes(HANDLE h) {
    return (access_of(h) & (GENERIC_ALL | GENERIC_READ | GENERIC_EXECUTE | MAXIMUM_ALLOWED |
                            FILE_READ_ATTRIBUTES)) != 0;
}

// The rights that the C run-time's _open and _wopen ask for.
DWORD access_of_flags(int flags) {
    switch (flags & (_O_RDONLY | _O_WRONLY | _O_RDWR)) {
    case _O_WRONLY:
        return GENERIC_WRITE;
    case _O_RDWR:
        return GENERIC_READ | GENERIC_WRITE;
    default:
        return GENERIC_READ;
    }
}

void opened_with_flags(int fd, int flags, fault_target target) {
    REAL(L"msvcrt.dll", _get_osfhandle);
    if (fd >= 0) {
        opened_with(reinterpret_cast<HANDLE>(real_call(fd)), access_of_flags(flags), target);
    }
}

// The source's and the destination's descriptors, as the _wopen that opened
// the source for reading and the _open_osfhandle that gave the destination
// one returned them.
int source_fd = -1;
int dest_fd = -1;

fault_target target_of_fd(int fd) {
    return target_of_descriptor(fd, source_fd, dest_fd);
}

fault_target target_of_handle(HANDLE h) {
    REAL(L"msvcrt.dll", _get_osfhandle);
    for (int fd = 0; fd <= 1; ++fd) {
        if (h == reinterpret_cast<HANDLE>(real_call(fd))) {
            return target_of_fd(fd);
        }
    }
    for (const handle_rights& r : opened_handles) {
        if (r.handle == h && h != nullptr) {
            return r.target;
        }
    }
    return fault_target::any;
}

HANDLE WINAPI shim_CreateFileW(LPCWSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE model) {
    REAL(L"kernel32.dll", CreateFileW);
    if (name == nullptr) {
        invalid_parameter();
    }
    // zeq opens by name only the destination, to ask its identity and to write it.
    if (win_fails(CreateFileW_call, fault_target::destination)) {
        return INVALID_HANDLE_VALUE;
    }
    if (dest_write_only && (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = real_call(name, access, share, security, disposition, flags, model);
    if (h != INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError(); // ERROR_ALREADY_EXISTS, kept for the caller
        opened_with(h, access, fault_target::destination);
        ::SetLastError(error);
    }
    return h;
}

BOOL WINAPI shim_CloseHandle(HANDLE h) {
    REAL(L"kernel32.dll", CloseHandle);
    const fault_target target = target_of_handle(h);
    closed(h);
    if (win_fails(CloseHandle_call, target)) {
        real_call(h);
        return FALSE;
    }
    return real_call(h);
}

// With ZEQ_CONSOLE set, standard output's handle is taken for a console.
const char* console_file() {
    return std::getenv("ZEQ_CONSOLE");
}

bool is_standard_output(HANDLE h) {
    REAL(L"msvcrt.dll", _get_osfhandle);
    return h == reinterpret_cast<HANDLE>(real_call(1));
}

BOOL WINAPI shim_GetConsoleMode(HANDLE h, LPDWORD mode) {
    REAL(L"kernel32.dll", GetConsoleMode);
    if (win_fails(GetConsoleMode_call, target_of_handle(h))) {
        return FALSE;
    }
    if (console_file() != nullptr && is_standard_output(h)) {
        *mode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
        return TRUE;
    }
    return real_call(h, mode);
}

// A pipe has no file id on Windows, whose pipes are no files of a volume;
// Wine gives its pipes the ids of their Unix files.
bool is_pipe(HANDLE h) {
    REAL(L"kernel32.dll", GetFileType);
    return real_call(h) == FILE_TYPE_PIPE;
}

BOOL WINAPI shim_GetFileInformationByHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
    REAL(L"kernel32.dll", GetFileInformationByHandle);
    static auto id_query = real<decltype(&GetFileInformationByHandleEx)>(
        L"kernel32.dll", "GetFileInformationByHandleEx");
    if (win_fails(GetFileInformationByHandle_call, target_of_handle(h))) {
        std::memset(info, 0xA5, sizeof *info);
        return FALSE;
    }
    if (!may_read_attributes(h)) {
        std::memset(info, 0xA5, sizeof *info);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Wine refuses the older query on a standard handle inherited from the
    // host (an invalid handle), and elsewhere gives no file index; Windows
    // answers for any file of a disk, with the low half of the id that
    // FileIdInfo tells, and the volume's serial number.
    const bool told = real_call(h, info) != 0;
    if (!told) {
        std::memset(info, 0, sizeof *info);
    }
    FILE_ID_INFO id{};
    if (info->nFileIndexHigh == 0 && info->nFileIndexLow == 0 && !is_pipe(h) &&
        id_query(h, FileIdInfo, &id, sizeof id)) {
        std::uint64_t low = 0;
        std::memcpy(&low, id.FileId.Identifier, sizeof low);
        info->dwVolumeSerialNumber = static_cast<DWORD>(id.VolumeSerialNumber);
        info->nFileIndexHigh = static_cast<DWORD>(low >> 32);
        info->nFileIndexLow = static_cast<DWORD>(low);
        return TRUE;
    }
    return told ? TRUE : FALSE;
}

BOOL WINAPI shim_GetFileInformationByHandleEx(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                              DWORD size) {
    REAL(L"kernel32.dll", GetFileInformationByHandleEx);
    if (win_fails(GetFileInformationByHandleEx_call, target_of_handle(h))) {
        std::memset(info, 0xA5, size);
        return FALSE;
    }
    if (kind == FileIdInfo && (is_pipe(h) || volume_without_file_id)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!real_call(h, kind, info, size)) {
        return FALSE;
    }
    if (kind == FileIdInfo && (volume_zero_id || volume_unknown_id)) {
        auto* id = static_cast<FILE_ID_INFO*>(info);
        std::memset(id->FileId.Identifier, volume_zero_id ? 0 : 0xFF, sizeof id->FileId.Identifier);
    }
    return TRUE;
}

BOOL WINAPI shim_GetFileSizeEx(HANDLE h, PLARGE_INTEGER size) {
    REAL(L"kernel32.dll", GetFileSizeEx);
    if (win_fails(GetFileSizeEx_call, target_of_handle(h))) {
        return FALSE;
    }
    if (!may_read_attributes(h)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return real_call(h, size);
}

DWORD WINAPI shim_GetFileType(HANDLE h) {
    REAL(L"kernel32.dll", GetFileType);
    const char how = this_call(GetFileType_call, target_of_handle(h));
    if (how == 'e') {
        ::SetLastError(static_cast<DWORD>(planned_error));
        return FILE_TYPE_UNKNOWN;
    }
    return how == 'u' ? FILE_TYPE_UNKNOWN : real_call(h);
}

// A second handle to the same file with the rights asked for ("ReOpenFile"):
// on a file of a disk, made here as a duplicate whose rights are those
// asked for, since Wine 8 refuses it for an inherited standard handle. As
// the page says, the share mode must let the original handle keep its
// access (FILE_SHARE_READ where it may read, FILE_SHARE_WRITE where it may
// write), and the last parameter takes the FILE_FLAG_ values alone, no
// attribute.
HANDLE WINAPI shim_ReOpenFile(HANDLE h, DWORD access, DWORD share, DWORD flags) {
    REAL(L"kernel32.dll", ReOpenFile);
    REAL_AS(file_type, L"kernel32.dll", GetFileType);
    if (win_fails(ReOpenFile_call, target_of_handle(h))) {
        return INVALID_HANDLE_VALUE;
    }
    const DWORD held = access_of(h);
    const bool reads = (held & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    const bool writes = (held & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
    if ((reads && (share & FILE_SHARE_READ) == 0) || (writes && (share & FILE_SHARE_WRITE) == 0)) {
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    if ((flags & 0xFFFF) != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (file_type(h) != FILE_TYPE_DISK) {
        return real_call(h, access, share, flags);
    }
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        return INVALID_HANDLE_VALUE;
    }
    opened_with(copy, access, target_of_handle(h));
    return copy;
}

// Windows refuses a UTF-8 conversion with any flag but the one for invalid
// input, one to UTF-8 with a default character, and a length that is
// neither -1 (up to the terminator) nor positive; Wine lets them pass.
int WINAPI shim_MultiByteToWideChar(UINT page, DWORD flags, LPCCH text, int length, LPWSTR wide,
                                    int units) {
    REAL(L"kernel32.dll", MultiByteToWideChar);
    if (win_fails(MultiByteToWideChar_call)) {
        return 0;
    }
    if (page == CP_UTF8 && (flags & ~DWORD(MB_ERR_INVALID_CHARS)) != 0) {
        ::SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (length == 0 || length < -1 || units < 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return real_call(page, flags, text, length, wide, units);
}

int WINAPI shim_WideCharToMultiByte(UINT page, DWORD flags, LPCWCH wide, int units, LPSTR text,
                                    int length, LPCCH fallback, LPBOOL used) {
    REAL(L"kernel32.dll", WideCharToMultiByte);
    if (win_fails(WideCharToMultiByte_call)) {
        return 0;
    }
    if (page == CP_UTF8 &&
        ((flags & ~DWORD(WC_ERR_INVALID_CHARS)) != 0 || fallback != nullptr || used != nullptr)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (units == 0 || units < -1 || length < 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return real_call(page, flags, wide, units, text, length, fallback, used);
}

BOOL WINAPI shim_WriteConsoleW(HANDLE h, const VOID* text, DWORD units, LPDWORD written,
                               LPVOID reserved) {
    REAL(L"kernel32.dll", WriteConsoleW);
    const char how = this_call(WriteConsoleW_call, target_of_handle(h));
    if (how == 'e') {
        ::SetLastError(static_cast<DWORD>(planned_error));
        return FALSE;
    }
    const DWORD taken = how == 'z' || how == 'k' ? 0 : taken_of(how, units);
    const char* path = console_file();
    if (path == nullptr || !is_standard_output(h)) {
        return real_call(h, text, taken, written, reserved);
    }
    std::FILE* f = std::fopen(path, "ab");
    const bool kept = f != nullptr && std::fwrite(text, sizeof(wchar_t), taken, f) == taken &&
                      std::fclose(f) == 0;
    *written = kept ? taken : 0;
    console_units += kept ? taken : 0;
    // Each call's count, so that the tests see the text as it was written.
    char calls_path[MAX_PATH + 8];
    std::snprintf(calls_path, sizeof calls_path, "%s.calls", path);
    std::FILE* calls = kept && taken > 0 ? std::fopen(calls_path, "ab") : nullptr;
    if (calls != nullptr) {
        std::fprintf(calls, "%lu\n", static_cast<unsigned long>(taken));
        std::fclose(calls);
    }
    return kept ? TRUE : FALSE;
}

// _chsize_s is MinGW's own, over msvcrt's _chsize: it returns the error.
errno_t shim_chsize_s(int fd, __int64 size) {
    REAL(L"msvcrt.dll", _chsize);
    char how = 0;
    if (crt_fails(chsize_call, how, target_of_fd(fd))) {
        return planned_error;
    }
    if (real_call(fd, static_cast<long>(size)) != 0) {
        return errno;
    }
    dest_emptied = dest_emptied || (fd >= 0 && fd == dest_fd);
    return 0;
}

int shim_close(int fd) {
    REAL(L"msvcrt.dll", _close);
    REAL_AS(handle_of, L"msvcrt.dll", _get_osfhandle);
    closed(reinterpret_cast<HANDLE>(handle_of(fd)));
    char how = 0;
    const fault_target target = target_of_fd(fd);
    // A descriptor closed is free for another file.
    source_fd = fd == source_fd ? -1 : source_fd;
    dest_fd = fd == dest_fd ? -1 : dest_fd;
    if (crt_fails(close_call, how, target)) {
        real_call(fd);
        return -1;
    }
    return real_call(fd);
}

int shim_dup2(int from, int to) {
    REAL(L"msvcrt.dll", _dup2);
    char how = 0;
    if (from < 0 || to < 0) {
        invalid_parameter();
    }
    return crt_fails(dup2_call, how, target_of_fd(to)) ? -1 : real_call(from, to);
}

intptr_t shim_get_osfhandle(int fd) {
    REAL(L"msvcrt.dll", _get_osfhandle);
    char how = 0;
    if (crt_fails(get_osfhandle_call, how, target_of_fd(fd))) {
        return -1;
    }
    return how == 'n' ? -2 : how == 'i' ? -1 : real_call(fd);
}

int shim_isatty(int fd) {
    REAL(L"msvcrt.dll", _isatty);
    char how = 0;
    if (crt_fails(isatty_call, how, target_of_fd(fd))) {
        return 0;
    }
    // A console is a character device, as _isatty tells.
    return console_file() != nullptr && fd == 1 ? 1 : real_call(fd);
}

int shim_open(const char* name, int flags, ...) {
    REAL(L"msvcrt.dll", _open);
    va_list more;
    va_start(more, flags);
    int mode = va_arg(more, int);
    va_end(more);
    char how = 0;
    if (crt_fails(open_call, how)) {
        return -1;
    }
    const int fd = real_call(name, flags, mode);
    opened_with_flags(fd, flags, fault_target::any); // the null device, for a closed stream
    return fd;
}

int shim_open_osfhandle(intptr_t h, int flags) {
    REAL(L"msvcrt.dll", _open_osfhandle);
    char how = 0;
    if (crt_fails(open_osfhandle_call, how, fault_target::destination)) {
        return -1;
    }
    const int fd = real_call(h, flags);
    if (fd >= 0) {
        dest_fd = fd;
    }
    return fd;
}

int shim_wopen(const wchar_t* name, int flags, ...) {
    REAL(L"msvcrt.dll", _wopen);
    va_list more;
    va_start(more, flags);
    int mode = va_arg(more, int);
    va_end(more);
    char how = 0;
    if (name == nullptr) {
        invalid_parameter();
    }
    // zeq opens the source alone so.
    const fault_target target =
        (flags & (_O_WRONLY | _O_RDWR)) == 0 ? fault_target::source : fault_target::destination;
    if (crt_fails(wopen_call, how, target)) {
        return -1;
    }
    const int fd = real_call(name, flags, mode);
    opened_with_flags(fd, flags, target);
    if (fd >= 0 && target == fault_target::source) {
        source_fd = fd;
    }
    return fd;
}

int shim_read(int fd, void* buffer, unsigned count) {
    REAL(L"msvcrt.dll", _read);
    if (counted[read_call] < kept_descriptors) {
        read_descriptors[counted[read_call]] = fd;
    }
    char how = 0;
    if (crt_fails(read_call, how, target_of_fd(fd))) {
        return -1;
    }
    return real_call(fd, buffer, taken_of(how, count));
}

int shim_setmode(int fd, int mode) {
    REAL(L"msvcrt.dll", _setmode);
    char how = 0;
    return crt_fails(setmode_call, how, target_of_fd(fd)) ? -1 : real_call(fd, mode);
}

int shim_write(int fd, const void* buffer, unsigned count) {
    REAL(L"msvcrt.dll", _write);
    if (counted[write_call] < kept_descriptors) {
        write_descriptors[counted[write_call]] = fd;
    }
    char how = 0;
    if (crt_fails(write_call, how, target_of_fd(fd))) {
        return -1;
    }
    // "keeps-zero" holds for the descriptor of the call it starts at.
    static int stuck = -1;
    if (how == 'k' && stuck < 0) {
        stuck = fd;
    }
    if (how == 'z' || (how == 'k' && fd == stuck)) {
        return 0;
    }
    const int put = real_call(fd, buffer, taken_of(how, count));
    if (put > 0 && fd >= 0 && fd == dest_fd) {
        dest_written += static_cast<unsigned>(put);
    }
    return put;
}

// Each block: a header with a mark and the size asked for, the bytes, then
// a guard. A block without the mark is the C run-time's own, from before
// the shim or from inside it, and goes to its free untouched.
constexpr std::size_t block_mark = 0x5A45515A45515A45;
constexpr std::size_t guard_size = 32;
constexpr unsigned char guard_byte = 0xFD;
struct block_header {
    std::size_t mark;
    std::size_t size;
    block_header* prev;
    block_header* next;
};
block_header* live_list = nullptr; ///< every block not yet freed

// A block's guard overwritten ends zeq.exe at once with status 99.
void check_guard(const block_header* header) {
    const auto* guard = reinterpret_cast<const unsigned char*>(header + 1) + header->size;
    for (std::size_t i = 0; i < guard_size; ++i) {
        if (guard[i] != guard_byte) {
            static const char message[] = "fault shim: a write past the end of a heap block\n";
            DWORD put = 0;
            ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), message, sizeof message - 1, &put,
                        nullptr);
            ::TerminateProcess(::GetCurrentProcess(), 99);
        }
    }
}

// At the end, the blocks that were never freed are checked too.
void check_live_blocks() {
    for (const block_header* b = live_list; b != nullptr; b = b->next) {
        check_guard(b);
    }
}

void* guarded(void* raw, std::size_t size) {
    if (raw == nullptr) {
        return nullptr;
    }
    auto* header = static_cast<block_header*>(raw);
    header->mark = block_mark;
    header->size = size;
    header->prev = nullptr;
    header->next = live_list;
    if (live_list != nullptr) {
        live_list->prev = header;
    }
    live_list = header;
    auto* bytes = reinterpret_cast<unsigned char*>(header + 1);
    std::memset(bytes + size, guard_byte, guard_size);
    ++live_blocks;
    return bytes;
}

} // namespace

// malloc, calloc and free are zeq's own references, not import entries: the
// link wraps them (--wrap), and __real_NAME is the C run-time's. They are
// guarded and counted; they fail only once wmain is reached, since the C
// run-time's start-up code, which cannot take a failure, calls them too.
// wmain is wrapped the same way, so that the shim sees it start.
extern "C" {
int __real_wmain(int argc, wchar_t** argv);

int __wrap_wmain(int argc, wchar_t** argv) {
    read_the_plan();
    for (int i = 1; lone_surrogates && i < argc; ++i) {
        wchar_t* kept = argv[i];
        for (const wchar_t* from = argv[i]; *from != L'\0';) {
            const bool marked = std::wcsncmp(from, L"<D800>", 6) == 0;
            *kept++ = marked ? wchar_t(0xD800) : *from;
            from += marked ? 6 : 1;
        }
        *kept = L'\0';
    }
    zeq_started = true;
    blocks_before_wmain = live_blocks;
    return __real_wmain(argc, argv);
}

void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void __real_free(void* block);

void* __wrap_malloc(std::size_t size) {
    if (block_refused(malloc_call, size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return guarded(__real_malloc(sizeof(block_header) + size + guard_size), size);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (block_refused(calloc_call,
                      size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size)) {
        errno = ENOMEM;
        return nullptr;
    }
    if (size != 0 && count > (SIZE_MAX - sizeof(block_header) - guard_size) / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return guarded(__real_calloc(1, sizeof(block_header) + count * size + guard_size),
                   count * size);
}

void __wrap_free(void* block) {
    if (block == nullptr) {
        return;
    }
    auto* header = static_cast<block_header*>(block) - 1;
    if (header->mark != block_mark) {
        __real_free(block);
        return;
    }
    check_guard(header);
    (header->prev != nullptr ? header->prev->next : live_list) = header->next;
    if (header->next != nullptr) {
        header->next->prev = header->prev;
    }
    header->mark = 0;
    --live_blocks;
    __real_free(header);
}
}

// The import entries themselves: the linker takes these, defined here, in
// place of those of the import libraries.
extern "C" {
void* __imp_CreateFileW = reinterpret_cast<void*>(&shim_CreateFileW);
void* __imp_CloseHandle = reinterpret_cast<void*>(&shim_CloseHandle);
void* __imp_GetConsoleMode = reinterpret_cast<void*>(&shim_GetConsoleMode);
void* __imp_GetFileInformationByHandle = reinterpret_cast<void*>(&shim_GetFileInformationByHandle);
void* __imp_GetFileInformationByHandleEx =
    reinterpret_cast<void*>(&shim_GetFileInformationByHandleEx);
void* __imp_GetFileSizeEx = reinterpret_cast<void*>(&shim_GetFileSizeEx);
void* __imp_GetFileType = reinterpret_cast<void*>(&shim_GetFileType);
void* __imp_MultiByteToWideChar = reinterpret_cast<void*>(&shim_MultiByteToWideChar);
void* __imp_ReOpenFile = reinterpret_cast<void*>(&shim_ReOpenFile);
void* __imp_WideCharToMultiByte = reinterpret_cast<void*>(&shim_WideCharToMultiByte);
void* __imp_WriteConsoleW = reinterpret_cast<void*>(&shim_WriteConsoleW);
void* __imp__chsize_s = reinterpret_cast<void*>(&shim_chsize_s);
void* __imp__close = reinterpret_cast<void*>(&shim_close);
void* __imp__dup2 = reinterpret_cast<void*>(&shim_dup2);
void* __imp__get_osfhandle = reinterpret_cast<void*>(&shim_get_osfhandle);
void* __imp__isatty = reinterpret_cast<void*>(&shim_isatty);
void* __imp__open = reinterpret_cast<void*>(&shim_open);
void* __imp__open_osfhandle = reinterpret_cast<void*>(&shim_open_osfhandle);
void* __imp__read = reinterpret_cast<void*>(&shim_read);
void* __imp__setmode = reinterpret_cast<void*>(&shim_setmode);
void* __imp__wopen = reinterpret_cast<void*>(&shim_wopen);
void* __imp__write = reinterpret_cast<void*>(&shim_write);
}
