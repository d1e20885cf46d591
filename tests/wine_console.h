// zeq.exe's console as a test on Linux meets it: Wine draws the console on
// the terminal the test gives it, and a small Windows program of the tests
// can give that console another output code page first.
#pragma once

#include <string>
#include <vector>

/// The text that the terminal shows, the cursor commands with which Wine
/// draws zeq.exe's console taken out; a Linux zeq's screen as it is.
std::string screen_text(const std::string& screen);

/// Whether keys typed on the terminal now reach zeq: Wine's console takes
/// the terminal out of its line mode only once zeq.exe first reads.
bool console_takes_keys(int terminal);

/// Adds to the programs in front of zeq.exe the one that gives the console
/// the output code page code_page first (0: none).
void with_console_code_page(std::vector<std::string>& wrappers, unsigned code_page);
