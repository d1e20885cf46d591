// The system-dependent operations on Windows, built with MinGW-w64.
#include "platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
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

// The handle's type, and whether the system could tell it: FILE_TYPE_UNKNOWN
// is also what a failed query gives, told apart by the error it leaves.
DWORD type_of(HANDLE h, bool& told) {
    ::SetLastError(NO_ERROR);
    DWORD type = ::GetFileType(h);
    told = type != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
    return type;
}

// A standard stream the caller left closed has no handle: the C run-time
// gives -1 for it, with EBADF or no error at all, or -2 for a standard
// stream it holds with none; a handle that the system calls invalid is no
// stream either. One whose state cannot be told is neither open nor closed:
// filled from the null device it might be a stream the caller gave, lost.
enum class stream_state { open, closed, untold };

// The -2 of a newer C run-time: a standard stream it holds with no handle.
const HANDLE no_handle = reinterpret_cast<HANDLE>(-2);

stream_state state_of(int fd) {
    errno = 0;
    HANDLE h = handle_of(fd);
    if (h == no_handle) {
        return stream_state::closed;
    }
    if (h == INVALID_HANDLE_VALUE) {
        return errno == 0 || errno == EBADF ? stream_state::closed : stream_state::untold;
    }
    // A handle the system calls invalid is a stream closed too.
    bool told = false;
    type_of(h, told);
    if (told) {
        return stream_state::open;
    }
    return ::GetLastError() == ERROR_INVALID_HANDLE ? stream_state::closed : stream_state::untold;
}

// Names travel through the tool as UTF-8, as on Linux; the system takes them
// as UTF-16, so that any name opens, not only those of the ANSI code page.
// Each is made in a block of the C library's heap; null when the text cannot
// be converted or no memory is left. A first call that fails gives 0 units,
// and the second then only asks the size again, which is not 0, or fails
// too and leaves an empty text: no file has that name, and a console shows
// it as the nothing that a failed write shows. A name is converted strictly:
// one that is no valid UTF-8, as an argument that held a lone surrogate is
// kept (entry_win32.cpp), names no file; a console's text shows such bytes
// as the replacement character.
wchar_t* wide(const char* utf8, int length, DWORD flags) {
    int units = ::MultiByteToWideChar(CP_UTF8, flags, utf8, length, nullptr, 0);
    auto* text = static_cast<wchar_t*>(std::malloc((std::size_t(units) + 1) * sizeof(wchar_t)));
    if (text == nullptr ||
        ::MultiByteToWideChar(CP_UTF8, flags, utf8, length, text, units) != units) {
        std::free(text);
        return nullptr;
    }
    text[units] = L'\0';
    return text;
}

wchar_t* system_name_of(const char* name) {
    return wide(name, -1, MB_ERR_INVALID_CHARS);
}

bool is_console(int fd) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle_of(fd), &mode) != 0;
}

// A console shows text in its output code page, which is seldom UTF-8 (437
// or 850 on most systems): the report's UTF-8 bytes go to it as UTF-16, its
// own text, so that every name shows right whatever the code page, with the
// CR LF line ends that text mode gives a file or a pipe. The report hands
// over whole lines, never a character cut in two.
std::int32_t write_console(int fd, const std::uint8_t* buffer, std::uint32_t count) {
    wchar_t* text = wide(reinterpret_cast<const char*>(buffer), static_cast<int>(count), 0);
    if (text == nullptr) {
        return -1;
    }
    // Every LF becomes CR LF: at most twice the units.
    std::size_t units = std::wcslen(text);
    auto* shown = static_cast<wchar_t*>(std::malloc(2 * units * sizeof(wchar_t)));
    if (shown == nullptr) {
        std::free(text);
        return -1;
    }
    std::size_t length = 0;
    for (std::size_t i = 0; i < units; ++i) {
        if (text[i] == L'\n') {
            shown[length++] = L'\r';
        }
        shown[length++] = text[i];
    }
    std::free(text);
    bool written = true;
    for (std::size_t done = 0; written && done < length;) {
        DWORD put = 0;
        DWORD asked = static_cast<DWORD>(length - done);
        written = ::WriteConsoleW(handle_of(fd), shown + done, asked, &put, nullptr) && put > 0;
        done += put;
    }
    std::free(shown);
    return written ? static_cast<std::int32_t>(count) : -1;
}

// A type that cannot be told is no regular file's: "other".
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

bool is_zero(const std::uint8_t (&id)[16]) {
    for (std::uint8_t byte : id) {
        if (byte != 0) {
            return false;
        }
    }
    return true;
}

// The older query reads the file's basic information, which Windows gives
// only through a handle with the right to read attributes; a standard output
// that the caller opened for writing alone has none, so a second handle to
// its file is opened with that right. Its share mode lets every other opener
// keep the access it has, as ReOpenFile's page asks.
bool index_of(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    if (::GetFileInformationByHandle(h, &info)) {
        return true;
    }
    HANDLE reopened = ::ReOpenFile(h, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reopened == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool told = ::GetFileInformationByHandle(reopened, &info) != 0;
    ::CloseHandle(reopened);
    return told;
}

// The volume's serial number and the file's id on it: FileIdInfo first, which
// needs no access right; where it is not offered (FAT32, exFAT, SMB 2.x
// shares, every volume before Windows 8) or tells an id of 0, which means the
// volume keeps no 128-bit ids, the older query with its 64-bit index. An id
// of all ones is one that cannot be established: no identity, and the older
// query, which would tell a part of it, is not asked.
file_identity identity_of(HANDLE h) {
    file_identity::kind_of_file kind = kind_of(h);
    FILE_ID_INFO id{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id) &&
        !is_zero(id.FileId.Identifier)) {
        return identity_from_file_id(kind, id.VolumeSerialNumber, id.FileId.Identifier);
    }
    if (index_of(h, info)) {
        return identity_from_file_index(kind, info.dwVolumeSerialNumber, info.nFileIndexHigh,
                                        info.nFileIndexLow);
    }
    return {kind, false, 0, {0, 0}};
}

// The destination opened or created as _wopen(_O_WRONLY | _O_CREAT) would
// open it: shared for reading and writing, not inherited, created with no
// attribute set (so never read-only), and an existing file's hidden and
// system attributes kept; created tells whether the file was made now.
HANDLE open_or_create(const wchar_t* name, DWORD access, bool& created) {
    HANDLE h = ::CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    created = h != INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_ALREADY_EXISTS;
    return h;
}

} // namespace

void set_stream_modes() {
    // The segment line is read byte for byte as typed; the report keeps the
    // text mode, whose line ends become CR LF.
    ::_setmode(0, _O_BINARY);
}

bool fill_closed_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        stream_state state = state_of(fd);
        if (state == stream_state::untold) {
            return false;
        }
        if (state == stream_state::open) {
            continue;
        }
        int opened = ::_open(null_device, fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened < 0) {
            return false;
        }
        // The C run-time holds descriptors 0 to 2 from its start, with no
        // handle where the caller gave none: the null device comes on
        // another descriptor, and is moved.
        int moved = ::_dup2(opened, fd);
        ::_close(opened);
        if (moved != 0) {
            return false;
        }
    }
    return true;
}

void ignore_write_signals() {
    // Windows has no such signals: the failed write reports an error anyway.
}

int open_for_reading(const char* name) {
    wchar_t* system_name = system_name_of(name);
    if (system_name == nullptr) {
        return -1;
    }
    int fd = ::_wopen(system_name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    std::free(system_name);
    return fd;
}

int open_for_writing(const char* name, bool& created) {
    wchar_t* system_name = system_name_of(name);
    if (system_name == nullptr) {
        return -1;
    }
    // With read access too, as CreateFileW's page asks for a file across a
    // network, where writing with GENERIC_WRITE alone can be denied; where the
    // file does not allow reading (its rights, another opener's share mode),
    // with the right to read attributes alone, which the identity and size
    // queries need.
    HANDLE h = open_or_create(system_name, GENERIC_READ | GENERIC_WRITE, created);
    if (h == INVALID_HANDLE_VALUE) {
        h = open_or_create(system_name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, created);
    }
    std::free(system_name);
    if (h == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // The descriptor owns the handle from here: closing it closes the handle.
    int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        ::CloseHandle(h);
    }
    return fd;
}

bool empty_if_regular(int handle) {
    // A file whose type cannot be told might be a file with bytes in it.
    bool told = false;
    DWORD type = type_of(handle_of(handle), told);
    return told && (type != FILE_TYPE_DISK || ::_chsize_s(handle, 0) == 0);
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
    if (handle == standard_output && is_console(handle)) {
        return write_console(handle, buffer, count);
    }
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
    // Opened to read its attributes alone, which no share mode of another
    // opener bars, so that any file, also one open elsewhere, can be asked
    // for its volume and index, by the older query too; links and other
    // spellings of the name lead to the same pair.
    wchar_t* system_name = system_name_of(name);
    if (system_name == nullptr) {
        return {file_identity::other, false, 0, {0, 0}}; // a name no file has: refused
    }
    HANDLE h = ::CreateFileW(system_name, FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::free(system_name);
    if (h == INVALID_HANDLE_VALUE) {
        return {file_identity::other, false, 0, {0, 0}}; // missing, or not to be opened
    }
    file_identity identity = identity_of(h);
    ::CloseHandle(h);
    return identity;
}
