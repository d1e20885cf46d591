// The system-dependent operations on Windows, built with MinGW-w64.
#include "platform.h"

#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <vector>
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

// Names travel through the tool as UTF-8, as on Linux; the system takes them
// as UTF-16, so that any name opens, not only those of the ANSI code page.
std::wstring wide(const char* utf8) {
    int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (length <= 0) {
        return L"";
    }
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), length);
    text.resize(static_cast<std::size_t>(length - 1));
    return text;
}

std::string utf8(const wchar_t* text) {
    int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return "";
    }
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), length, nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(length - 1));
    return bytes;
}

file_identity::kind_of_file kind_of(HANDLE h) {
    switch (::GetFileType(h)) {
    case FILE_TYPE_DISK:
        return file_identity::regular;
    case FILE_TYPE_CHAR:
        return file_identity::device;
    default:
        return file_identity::other;
    }
}

// The volume's serial number and the file's id on it: FileIdInfo first, which
// needs no access right and so also answers for a standard output opened for
// writing alone; where it is not offered (Windows 7, some shares and file
// systems), the older query with its 64-bit index. An id of 0 is no id.
file_identity identity_of(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) {
        return {file_identity::missing, false, 0, {0, 0}};
    }
    file_identity identity{kind_of(h), false, 0, {0, 0}};
    FILE_ID_INFO id{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
        identity.volume = id.VolumeSerialNumber;
        std::memcpy(identity.index, id.FileId.Identifier, sizeof identity.index);
    } else if (::GetFileInformationByHandle(h, &info)) {
        identity.volume = info.dwVolumeSerialNumber;
        identity.index[0] = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    }
    identity.known = identity.index[0] != 0 || identity.index[1] != 0;
    return identity;
}

} // namespace

// The arguments as wmain received them (entry_win32.cpp), split by the C
// run-time and never passed through the ANSI code page, which would turn
// any character outside it into "?".
wchar_t** wide_arguments = nullptr;

const char* const* command_line(int argc, char**) {
    // Made here, once the run can report memory that runs out.
    static std::vector<std::string> words;
    static std::vector<const char*> pointers;
    for (int i = 0; i < argc; ++i) {
        words.push_back(utf8(wide_arguments[i]));
    }
    for (const std::string& word : words) {
        pointers.push_back(word.c_str());
    }
    pointers.push_back(nullptr);
    return pointers.data();
}

void set_stream_modes() {
    // The segment line is read byte for byte as typed; the report keeps the
    // text mode, whose line ends become CR LF.
    ::_setmode(0, _O_BINARY);
}

bool fill_closed_streams() {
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
        if (fd == 0) {
            ::_setmode(0, _O_BINARY);
        }
    }
    return true;
}

void ignore_write_signals() {
    // Windows has no such signals: the failed write reports an error anyway.
}

int open_for_reading(const char* name) {
    return ::_wopen(wide(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int open_for_writing(const char* name) {
    return ::_wopen(wide(name).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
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

bool close_handle(int handle) {
    return ::_close(handle) == 0;
}

std::int32_t read_some(int handle, std::uint8_t* buffer, std::uint32_t count) {
    // The C run-time's reads block, also on a pipe; they are never interrupted.
    return ::_read(handle, buffer, count);
}

std::int32_t write_some(int handle, const std::uint8_t* buffer, std::uint32_t count) {
    int put = ::_write(handle, buffer, count);
    return put > 0 ? put : -1;
}

bool is_terminal(int handle) {
    return ::_isatty(handle) != 0;
}

file_identity identity_of_handle(int handle) {
    return identity_of(handle_of(handle));
}

file_identity identity_of_name(const char* name) {
    // Opened for no access at all, so that any file, also one open elsewhere,
    // can be asked for its volume and index; links and other spellings of
    // the name lead to the same pair.
    HANDLE h =
        ::CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return {missing ? file_identity::missing : file_identity::other, false, 0, {0, 0}};
    }
    file_identity identity = identity_of(h);
    ::CloseHandle(h);
    return identity;
}
