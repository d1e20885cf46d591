// Linked into zeq-faults.exe, a zeq.exe for the tests under Wine: it takes
// the place of the import entries (__imp_NAME) of the Win32 and C run-time
// calls that zeq.exe's platform code makes, so that every call of zeq's
// passes through here, is counted, and one of them can be made to fail.
//
//   ZEQ_FAULT=NAME:NTH:HOW:ERROR   the NTH call of NAME (counted from 1)
//                                  fails: HOW is "error" (the failure value,
//                                  with ERROR as the system's or the C
//                                  run-time's error number), "short" (a
//                                  read or write of half the bytes) or
//                                  "zero" (a write of none)
//   ZEQ_FAULT_COUNTS=FILE          at the end, a line for each NAME: its
//                                  count, and for _read and _write the
//                                  descriptor of each call
//
// Each interposed call finds the real one in its DLL at its first use.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    WideCharToMultiByte_call,
    WriteConsoleW_call,
    chsize_call,
    close_call,
    dup2_call,
    get_osfhandle_call,
    isatty_call,
    open_call,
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
                                       "WideCharToMultiByte",
                                       "WriteConsoleW",
                                       "_chsize_s",
                                       "_close",
                                       "_dup2",
                                       "_get_osfhandle",
                                       "_isatty",
                                       "_open",
                                       "_read",
                                       "_setmode",
                                       "_wopen",
                                       "_write"};

unsigned counted[call_count];
// The descriptors of the first reads and writes, in order.
constexpr unsigned kept_descriptors = 4096;
int read_descriptors[kept_descriptors];
int write_descriptors[kept_descriptors];
int planned_call = -1;
unsigned planned_nth = 0;
char planned_how = 0; // 'e'rror, 's'hort, 'z'ero
int planned_error = 0;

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
    std::fclose(f);
}

void read_the_plan() {
    static bool read = false;
    if (read) {
        return;
    }
    read = true;
    std::atexit(save_counts);
    const char* plan = std::getenv("ZEQ_FAULT");
    if (plan == nullptr) {
        return;
    }
    char name[64] = {};
    char how[16] = {};
    if (std::sscanf(plan, "%63[^:]:%u:%15[^:]:%d", name, &planned_nth, how, &planned_error) < 3) {
        return;
    }
    for (int i = 0; i < call_count; ++i) {
        if (std::strcmp(names[i], name) == 0) {
            planned_call = i;
        }
    }
    planned_how = how[0];
}

// Counts the call; 'e', 's' or 'z' when this one is to fail, else 0.
char this_call(call_name call) {
    read_the_plan();
    unsigned nth = ++counted[call];
    return call == planned_call && nth == planned_nth ? planned_how : 0;
}

template <typename F> F real(const wchar_t* dll, const char* name) {
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(dll), name)));
}

#define REAL(dll, name) static auto real_call = real<decltype(&name)>(dll, #name)

// A failure of the system's: its error number, as GetLastError tells it.
bool win_fails(call_name call) {
    if (this_call(call) != 'e') {
        return false;
    }
    ::SetLastError(static_cast<DWORD>(planned_error));
    return true;
}

// A failure of the C run-time's: -1 with errno.
bool crt_fails(call_name call, char& how) {
    how = this_call(call);
    if (how != 'e') {
        return false;
    }
    errno = planned_error;
    return true;
}

HANDLE WINAPI shim_CreateFileW(LPCWSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE model) {
    REAL(L"kernel32.dll", CreateFileW);
    return win_fails(CreateFileW_call)
               ? INVALID_HANDLE_VALUE
               : real_call(name, access, share, security, disposition, flags, model);
}

BOOL WINAPI shim_CloseHandle(HANDLE h) {
    REAL(L"kernel32.dll", CloseHandle);
    if (win_fails(CloseHandle_call)) {
        real_call(h);
        return FALSE;
    }
    return real_call(h);
}

BOOL WINAPI shim_GetConsoleMode(HANDLE h, LPDWORD mode) {
    REAL(L"kernel32.dll", GetConsoleMode);
    return win_fails(GetConsoleMode_call) ? FALSE : real_call(h, mode);
}

BOOL WINAPI shim_GetFileInformationByHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
    REAL(L"kernel32.dll", GetFileInformationByHandle);
    return win_fails(GetFileInformationByHandle_call) ? FALSE : real_call(h, info);
}

BOOL WINAPI shim_GetFileInformationByHandleEx(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                              DWORD size) {
    REAL(L"kernel32.dll", GetFileInformationByHandleEx);
    return win_fails(GetFileInformationByHandleEx_call) ? FALSE : real_call(h, kind, info, size);
}

BOOL WINAPI shim_GetFileSizeEx(HANDLE h, PLARGE_INTEGER size) {
    REAL(L"kernel32.dll", GetFileSizeEx);
    return win_fails(GetFileSizeEx_call) ? FALSE : real_call(h, size);
}

DWORD WINAPI shim_GetFileType(HANDLE h) {
    REAL(L"kernel32.dll", GetFileType);
    return win_fails(GetFileType_call) ? FILE_TYPE_UNKNOWN : real_call(h);
}

int WINAPI shim_MultiByteToWideChar(UINT page, DWORD flags, LPCCH text, int length, LPWSTR wide,
                                    int units) {
    REAL(L"kernel32.dll", MultiByteToWideChar);
    return win_fails(MultiByteToWideChar_call) ? 0
                                               : real_call(page, flags, text, length, wide, units);
}

int WINAPI shim_WideCharToMultiByte(UINT page, DWORD flags, LPCWCH wide, int units, LPSTR text,
                                    int length, LPCCH fallback, LPBOOL used) {
    REAL(L"kernel32.dll", WideCharToMultiByte);
    return win_fails(WideCharToMultiByte_call)
               ? 0
               : real_call(page, flags, wide, units, text, length, fallback, used);
}

BOOL WINAPI shim_WriteConsoleW(HANDLE h, const VOID* text, DWORD units, LPDWORD written,
                               LPVOID reserved) {
    REAL(L"kernel32.dll", WriteConsoleW);
    return win_fails(WriteConsoleW_call) ? FALSE : real_call(h, text, units, written, reserved);
}

// _chsize_s is MinGW's own, over msvcrt's _chsize: it returns the error.
errno_t shim_chsize_s(int fd, __int64 size) {
    REAL(L"msvcrt.dll", _chsize);
    char how = 0;
    if (crt_fails(chsize_call, how)) {
        return planned_error;
    }
    return real_call(fd, static_cast<long>(size)) == 0 ? 0 : errno;
}

int shim_close(int fd) {
    REAL(L"msvcrt.dll", _close);
    char how = 0;
    if (crt_fails(close_call, how)) {
        real_call(fd);
        return -1;
    }
    return real_call(fd);
}

int shim_dup2(int from, int to) {
    REAL(L"msvcrt.dll", _dup2);
    char how = 0;
    return crt_fails(dup2_call, how) ? -1 : real_call(from, to);
}

intptr_t shim_get_osfhandle(int fd) {
    REAL(L"msvcrt.dll", _get_osfhandle);
    char how = 0;
    return crt_fails(get_osfhandle_call, how) ? -1 : real_call(fd);
}

int shim_isatty(int fd) {
    REAL(L"msvcrt.dll", _isatty);
    char how = 0;
    return crt_fails(isatty_call, how) ? 0 : real_call(fd);
}

int shim_open(const char* name, int flags, ...) {
    REAL(L"msvcrt.dll", _open);
    va_list more;
    va_start(more, flags);
    int mode = va_arg(more, int);
    va_end(more);
    char how = 0;
    return crt_fails(open_call, how) ? -1 : real_call(name, flags, mode);
}

int shim_wopen(const wchar_t* name, int flags, ...) {
    REAL(L"msvcrt.dll", _wopen);
    va_list more;
    va_start(more, flags);
    int mode = va_arg(more, int);
    va_end(more);
    char how = 0;
    return crt_fails(wopen_call, how) ? -1 : real_call(name, flags, mode);
}

int shim_read(int fd, void* buffer, unsigned count) {
    REAL(L"msvcrt.dll", _read);
    if (counted[read_call] < kept_descriptors) {
        read_descriptors[counted[read_call]] = fd;
    }
    char how = 0;
    if (crt_fails(read_call, how)) {
        return -1;
    }
    return real_call(fd, buffer, how == 's' && count > 1 ? count / 2 : count);
}

int shim_setmode(int fd, int mode) {
    REAL(L"msvcrt.dll", _setmode);
    char how = 0;
    return crt_fails(setmode_call, how) ? -1 : real_call(fd, mode);
}

int shim_write(int fd, const void* buffer, unsigned count) {
    REAL(L"msvcrt.dll", _write);
    if (counted[write_call] < kept_descriptors) {
        write_descriptors[counted[write_call]] = fd;
    }
    char how = 0;
    if (crt_fails(write_call, how)) {
        return -1;
    }
    if (how == 'z') {
        return 0;
    }
    return real_call(fd, buffer, how == 's' && count > 1 ? count / 2 : count);
}

} // namespace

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
void* __imp_WideCharToMultiByte = reinterpret_cast<void*>(&shim_WideCharToMultiByte);
void* __imp_WriteConsoleW = reinterpret_cast<void*>(&shim_WriteConsoleW);
void* __imp__chsize_s = reinterpret_cast<void*>(&shim_chsize_s);
void* __imp__close = reinterpret_cast<void*>(&shim_close);
void* __imp__dup2 = reinterpret_cast<void*>(&shim_dup2);
void* __imp__get_osfhandle = reinterpret_cast<void*>(&shim_get_osfhandle);
void* __imp__isatty = reinterpret_cast<void*>(&shim_isatty);
void* __imp__open = reinterpret_cast<void*>(&shim_open);
void* __imp__read = reinterpret_cast<void*>(&shim_read);
void* __imp__setmode = reinterpret_cast<void*>(&shim_setmode);
void* __imp__wopen = reinterpret_cast<void*>(&shim_wopen);
void* __imp__write = reinterpret_cast<void*>(&shim_write);
}
