#pragma once

#include <string>
#include <vector>

// The firmware description file of a release: line 1 the firmware version, line 2 the name
// of the firmware file. Read in one place, by the window and by whatever else must know
// which files a release is made of.
struct FirmwareDescription {
    enum class Status {
        kRead,         // read; a line that is not there leaves its field empty
        kCannotOpen,   // no such file, or it cannot be opened for reading
        kLineTooLong,  // a line is longer than any version or file name (see tooLongLine)
    };

    // Reads the description file at path; later lines are never looked at.
    static FirmwareDescription Read(const std::string& path);
    // The files of the release in `folder` (ending in '/'): its description file, and the
    // firmware file it names when it names one.
    static std::vector<std::string> FilesOf(const std::string& folder);

    Status status = Status::kCannotOpen;
    std::string version;
    std::string file;
    int tooLongLine = 0;  // 1 or 2 with kLineTooLong
};
