// Every text the tool prints, and the two forms in which a text is printed.
#include "driver.h"

const char* const message_table[message_count] = {
    "ZEQTOOL Utility V1.50 by the ZEQ developers\n",
    "BRELLIX Internal Use Only (03/27/93)\n\n",
    "ZEQ  : Code origin =",
    "Usage: ZEQ source [dest] [/Q] \n",
    "Error: cannot open",
    "Error: cannot read",
    "Error: invalid EXE ID found in",
    "Error: relocation table length longer than 16kbyte",
    "Error: stack segment specified in",
    "Error: cannot allocate memory buffers",
    "Error: cannot write",
    "Error: allocation pointer broken",
    "Warning: exceeds 64kbyte in the size of",
    "ZEQ  : Source file =",
    "ZEQ  : Dest.  file =",
    "ZEQ  : BIN file size =",
    "ZEQ  : Start segment for fix-ups =",
    "ZEQ  : Offset =",
    " : Segment value =",
    "Error: code origin inside the header of",
    "Error: code origin beyond 64kbyte in",
    "Error: code origin beyond the image end of",
    "Error: unexpected end of file in",
    "Error: destination is the same file as",
    "Error: relocation table outside the header of",
    "Error: cannot tell whether it is safe to empty",
};

void print_banner() {
    print_report("%s", message_table[banner_credit]);
    print_report("%s", message_table[banner_notice]);
}

void print_with_name(message text, const std::string& name) {
    print_report("%s %s\n", message_table[text], name.c_str());
}

void print_alone(message text) {
    print_report("%s\n", message_table[text]);
}

void fail_with_name(message text, const std::string& name) {
    print_with_name(text, name);
    fatal_exit(1);
}

void fail_alone(message text) {
    print_alone(text);
    fatal_exit(1);
}
