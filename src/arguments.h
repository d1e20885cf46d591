// The command line, read without touching anything: what it asks for, where
// the quiet switch is, which argument is which, and the names derived from
// them. take_arguments (run_steps.h) applies them to the run.
#pragma once

/// What the command line asks for: a conversion, or, as its first and only
/// argument, the usage ("--help", "-h", "-?", "/?") or the banner alone
/// ("--version").
enum class command_request { convert, usage, version };
command_request find_request(int argc, const char* const* argv);

/// Position (from 1) of the first argument that is "/Q" or "-Q" in either case, or 0.
int find_quiet_switch(int argc, const char* const* argv);

/// Which arguments are the source and the destination; dest_arg 0 means derive it.
struct argument_roles {
    bool valid;
    int source_arg;
    int dest_arg;
};
argument_roles choose_arguments(int argument_count, int switch_position);

// Names are blocks of the C library's heap, kept until fatal_exit; when
// no memory is left for one, the run ends with "cannot allocate".

/// The name as given, or with ext appended when it holds no "." anywhere.
char* with_default_extension(const char* name, const char* ext);
/// The source name cut at its last "." with ".BIN" appended.
char* derive_dest_name(const char* source);
