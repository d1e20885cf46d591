// The system-dependent operations on Windows, built with MinGW-w64.
#include "platform.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

const char* const null_device = "NUL";

namespace {

// The C run-time's descriptors stand for Windows handles.
HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

bool is_open(int fd) {
    HANDLE h = handle_of(fd);
    return h != INVALID_HANDLE_VALUE && h != reinterpret_cast<HANDLE>(-2) &&
           ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// The volume's serial number and the file's 128-bit id on it. This query needs
// no access right, so it also answers for a redirected standard output that
// was opened for writing alone, where GetFileInformationByHandle may not.
file_identity identity_of(HANDLE h) {
    FILE_ID_INFO info{};
    if (h == INVALID_HANDLE_VALUE ||
        !::GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info)) {
        return {};
    }
    file_identity identity{true, false, info.VolumeSerialNumber, {0, 0}};
    std::memcpy(identity.index, info.FileId.Identifier, sizeof identity.index);
    if (identity.index[0] == 0 && identity.index[1] == 0) {
        return {}; // a pipe or another object without a file id
    }
    return identity;
}

} // namespace

bool prepare_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (is_open(fd)) {
            continue;
        }
        int opened = ::_open(null_device, fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened < 0) {
            return false;
        }
        if (opened != fd) {
            int moved = ::_dup2(opened, fd);
            ::_close(opened);
            if (moved != 0) {
                return false;
            }
        }
    }
    // The segment line is read byte for byte as typed; only the report's
    // line ends become CR LF. On a console each print shows at once.
    ::_setmode(0, _O_BINARY);
    if (::_isatty(1)) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
    return true;
}

void ignore_write_signals() {
    // Windows has no such signals: the failed write reports an error anyway.
}

int open_for_reading(const char* name) {
    return ::_open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int open_for_writing(const char* name) {
    return ::_open(name, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

bool empty_if_regular(int handle) {
    return ::GetFileType(handle_of(handle)) != FILE_TYPE_DISK || ::_chsize_s(handle, 0) == 0;
}

std::int64_t regular_file_size(int handle) {
    HANDLE h = handle_of(handle);
    LARGE_INTEGER size{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size)) {
        return -1;
    }
    return size.QuadPart;
}

file_identity identity_of_handle(int handle) {
    HANDLE h = handle_of(handle);
    if (::GetFileType(h) == FILE_TYPE_CHAR) {
        return {false, true, 0, {0, 0}}; // a console or NUL: never the same file as another
    }
    return identity_of(h);
}

file_identity identity_of_name(const char* name) {
    // Opened for no access at all, so that any file, also one open elsewhere,
    // can be asked for its volume and index; links and other spellings of
    // the name lead to the same pair.
    HANDLE h = ::CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    file_identity identity = identity_of(h);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
    }
    return identity;
}

bool same_file(const file_identity& a, const file_identity& b) {
    // A volume serial of 0 means that it could not be told, as under Wine for
    // standard handles inherited from the host; the 128-bit id then decides,
    // which errs towards refusing, never towards overwriting.
    bool same_volume = a.volume == b.volume || a.volume == 0 || b.volume == 0;
    return a.known && b.known && same_volume && a.index[0] == b.index[0] &&
           a.index[1] == b.index[1];
}

void wait_until_readable(int) {
    // The C run-time's reads on Windows block; they never ask to be retried.
}
