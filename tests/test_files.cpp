// Scratch folders and whole-file reads and writes for the tests.
#include "test_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <stdlib.h>
#include <unistd.h>

scratch_dir::scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zeq-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const bytes& content) {
    if (!save_bytes(path, content)) {
        ADD_FAILURE() << "cannot write " << path;
    }
}

// A missing file reads as nothing. The reads are the system's own, so that
// one interrupted is made again and one that fails says why, where a
// stream would throw with a stale errno.
bytes read_file(const std::string& path) {
    bytes content;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    unsigned char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ADD_FAILURE() << "cannot read " << path << ": " << std::strerror(errno);
        }
        if (got <= 0) {
            break;
        }
        content.insert(content.end(), buffer, buffer + got);
    }
    ::close(fd);
    return content;
}

bool file_exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

bool project_ci() {
    const char* value = std::getenv("ZEQ_CI");
    return value != nullptr && *value != '\0';
}

std::string text_of_file(const std::string& path) {
    bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}
