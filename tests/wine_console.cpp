// zeq.exe's console under Wine, read from the terminal it is drawn on.
#include "wine_console.h"

#include "run_zeq.h"

#include <regex>
#include <termios.h>

// Wine draws the console with cursor commands: a blank as "erase, move
// right", the rest as hide and show the cursor around each character; the
// console's CR LF reaches the screen as CR CR LF.
std::string screen_text(const std::string& screen) {
    if (!windows_build) {
        return screen;
    }
    static const std::regex blank("\x1b\\[K\x1b\\[1C");
    static const std::regex command("\x1b\\[[0-9;?]*[A-Za-z]");
    static const std::regex line_end("\r\r\n");
    std::string text = std::regex_replace(screen, blank, " ");
    return std::regex_replace(std::regex_replace(text, command, ""), line_end, "\r\n");
}

// Keys typed before that would be taken by the line mode instead (Enter as
// a bare line feed), so they wait for it.
bool console_takes_keys(int terminal) {
    termios modes{};
    return !windows_build || (::tcgetattr(terminal, &modes) == 0 && (modes.c_lflag & ICANON) == 0);
}

void with_console_code_page(std::vector<std::string>& wrappers, unsigned code_page) {
    if (code_page != 0 && windows_build) {
        wrappers.push_back(ZEQ_CONSOLE_CODE_PAGE);
        wrappers.push_back(std::to_string(code_page));
    }
}
