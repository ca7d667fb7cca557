#pragma once

#include <string>

// A firmware release: the description file and the firmware file it names, both in one
// folder. What the description names is used only when it is a file of that folder, so a
// release cannot send anything from outside itself, nor itself.
class ReleaseFolder {
  public:
    // Why `name` (line 2 of the description in `folder`, a path ending in '/' or empty for
    // the working folder) is not a file of the folder, as the end of a sentence; "" when it
    // is, or when nothing is there to judge (opening it then tells). Decided from the name
    // and the links it passes, before the file is opened.
    static std::string Refusal(const std::string& folder, const std::string& name);
};
