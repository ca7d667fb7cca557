#pragma once

#include <string>

// Text from files, settings or the command line made safe to print on a terminal: control
// characters are shown as escapes ("\x1B", "\r", "\t", "\x7F") instead of acting on the
// terminal. Line feeds stay, since message texts are made of lines; other bytes, UTF-8
// included, are left as they are.
std::string VisibleText(const std::string& text);
