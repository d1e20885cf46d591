// The command line: the quiet switch, which argument is which, and the names
// derived from them with their default extensions.
#include "arguments.h"
#include "driver.h"
#include "run_steps.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

bool is_quiet_switch(const char* text) {
    return (text[0] == '/' || text[0] == '-') && (text[1] == 'Q' || text[1] == 'q') &&
           text[2] == '\0';
}

void print_usage() {
    print_report("%s", message_table[usage_text]);
}

/// The first head_length bytes of head followed by tail, in a block of its own.
char* joined(const char* head, std::size_t head_length, const char* tail) {
    std::size_t tail_length = std::strlen(tail);
    char* name = static_cast<char*>(std::malloc(head_length + tail_length + 1));
    if (name == nullptr) {
        fail_alone(cannot_allocate);
    }
    std::memcpy(name, head, head_length);
    std::memcpy(name + head_length, tail, tail_length + 1);
    return name;
}

bool is_one_of(const char* word, std::initializer_list<const char*> choices) {
    for (const char* choice : choices) {
        if (std::strcmp(word, choice) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

command_request find_request(int argc, const char* const* argv) {
    if (argc != 2) {
        return command_request::convert;
    }
    if (is_one_of(argv[1], {"--help", "-h", "-?", "/?"})) {
        return command_request::usage;
    }
    if (is_one_of(argv[1], {"--version"})) {
        return command_request::version;
    }
    return command_request::convert;
}

int find_quiet_switch(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (is_quiet_switch(argv[i])) {
            return i;
        }
    }
    return 0;
}

argument_roles choose_arguments(int argument_count, int switch_position) {
    if (switch_position == 0) {
        if (argument_count == 1) {
            return {true, 1, 0};
        }
        if (argument_count == 2) {
            return {true, 1, 2};
        }
        return {false, 0, 0};
    }
    // With the switch, the other arguments keep their order around it.
    if (argument_count == 2) {
        return {true, switch_position == 1 ? 2 : 1, 0};
    }
    if (argument_count == 3) {
        int first = switch_position == 1 ? 2 : 1;
        int second = switch_position == 3 ? 2 : 3;
        return {true, first, second};
    }
    return {false, 0, 0};
}

char* with_default_extension(const char* name, const char* ext) {
    // A "." anywhere counts, directory parts included.
    return joined(name, std::strlen(name), std::strchr(name, '.') != nullptr ? "" : ext);
}

char* derive_dest_name(const char* source) {
    const char* last_dot = std::strrchr(source, '.');
    std::size_t kept =
        last_dot != nullptr ? static_cast<std::size_t>(last_dot - source) : std::strlen(source);
    return joined(source, kept, ".BIN");
}

void take_arguments(int argc, const char* const* argv) {
    if (argv == nullptr) {
        fail_alone(cannot_allocate); // no memory for the arguments' UTF-8
    }
    // Asked for, the usage and the banner end the run as a success: nothing
    // is opened and no file is made.
    switch (find_request(argc, argv)) {
    case command_request::usage:
        print_usage();
        [[fallthrough]]; // the banner is printed already
    case command_request::version:
        fatal_exit(0);
    case command_request::convert:
        break;
    }
    int switch_position = find_quiet_switch(argc, argv);
    quiet_mode = switch_position != 0 ? 1 : 0;
    argument_roles roles = choose_arguments(argc - 1, switch_position);
    if (!roles.valid) {
        print_usage();
        fatal_exit(1);
    }
    source_name = with_default_extension(argv[roles.source_arg], ".EXE");
    dest_name = roles.dest_arg != 0 ? with_default_extension(argv[roles.dest_arg], ".BIN")
                                    : derive_dest_name(source_name);
    print_with_name(source_file_text, source_name);
    print_with_name(dest_file_text, dest_name);
}
