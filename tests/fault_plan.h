// The plans of the tests' two fault rigs, read by this one parser: the
// Linux tests' wrapped calls (wrapped_calls.cpp) and zeq-faults.exe under
// Wine (windows/fault_shim.cpp, which compiles this header with MinGW). A
// plan is steps separated by commas:
//
//   CALL[@TARGET]:NTH:HOW[:VALUE]
//       the NTH call of CALL, counted from 1, fails as HOW says; with
//       TARGET, counted among the calls about that file alone: stdin,
//       report (standard output), source or dest. VALUE is the error number
//       for HOW "error" and "always", a size for "over" and "size".
//   model:WHAT
//       the run is given a system of another kind (zeq-faults.exe's).
//
// Which calls and HOWs there are is each rig's own; one it does not know
// stops the run, so that no test runs unfailed for a slip of its plan.
#pragma once

#include <cstdlib>
#include <cstring>

enum class fault_target { any, standard_input, report, source, destination };

struct fault_step {
    char call[40] = {}; ///< "model" for a model
    fault_target target = fault_target::any;
    unsigned nth = 0; ///< 0 for a model
    char how[24] = {};
    long value = 0;
};

/// The file that descriptor fd is about, where a rig has seen the source
/// and the destination opened as source and dest (-1: not yet).
inline fault_target target_of_descriptor(int fd, int source, int dest) {
    if (fd == 0) {
        return fault_target::standard_input;
    }
    if (fd == 1) {
        return fault_target::report;
    }
    if (fd >= 0 && fd == source) {
        return fault_target::source;
    }
    return fd >= 0 && fd == dest ? fault_target::destination : fault_target::any;
}

inline bool fault_target_named(const char* name, fault_target& target) {
    const struct {
        const char* name;
        fault_target target;
    } names[] = {{"stdin", fault_target::standard_input},
                 {"report", fault_target::report},
                 {"source", fault_target::source},
                 {"dest", fault_target::destination}};
    for (const auto& n : names) {
        if (std::strcmp(n.name, name) == 0) {
            target = n.target;
            return true;
        }
    }
    return false;
}

// Copies the field that starts at text up to any of the stops, at most
// room - 1 bytes; returns where it ended, or null when it does not fit.
inline const char* fault_plan_field(const char* text, const char* stops, char* field,
                                    std::size_t room) {
    std::size_t n = std::strcspn(text, stops);
    if (n >= room) {
        return nullptr;
    }
    std::memcpy(field, text, n);
    field[n] = '\0';
    return text + n;
}

/// The steps of text, at most room of them: how many, or -1 when text is no
/// plan. An empty text is a plan of no step.
inline int read_fault_plan(const char* text, fault_step* steps, int room) {
    int count = 0;
    while (text != nullptr && *text != '\0') {
        if (count == room) {
            return -1;
        }
        fault_step& step = steps[count++];
        step = fault_step{};
        char target[16] = {};
        char number[24] = {};
        text = fault_plan_field(text, "@:,", step.call, sizeof step.call);
        if (text != nullptr && *text == '@') {
            text = fault_plan_field(text + 1, ":,", target, sizeof target);
            if (text == nullptr || !fault_target_named(target, step.target)) {
                return -1;
            }
        }
        if (text == nullptr || *text != ':' || step.call[0] == '\0') {
            return -1;
        }
        if (std::strcmp(step.call, "model") == 0) {
            text = fault_plan_field(text + 1, ",", step.how, sizeof step.how);
        } else {
            text = fault_plan_field(text + 1, ":,", number, sizeof number);
            char* end = nullptr;
            step.nth = text != nullptr ? unsigned(std::strtoul(number, &end, 10)) : 0;
            if (step.nth == 0 || end == nullptr || *end != '\0' || *text != ':') {
                return -1;
            }
            text = fault_plan_field(text + 1, ":,", step.how, sizeof step.how);
            if (text != nullptr && *text == ':') {
                text = fault_plan_field(text + 1, ",", number, sizeof number);
                step.value = text != nullptr ? std::strtol(number, &end, 10) : 0;
                if (text == nullptr || *end != '\0' || number[0] == '\0') {
                    return -1;
                }
            }
        }
        if (text == nullptr || step.how[0] == '\0') {
            return -1;
        }
        if (*text == ',') {
            ++text;
            if (*text == '\0') {
                return -1;
            }
        }
    }
    return text == nullptr ? -1 : count;
}
