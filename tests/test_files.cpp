// Scratch folders and whole-file reads and writes for the tests.
#include "test_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>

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

bytes read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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
