/*
 * Reads the first two lines of a description file as the version and the firmware file name, and
 * lists the files a release is made of. Status stays kCannotOpen when the file does not open, and
 * an over-long line empties both fields.
 */
#include "ui/FirmwareDescription.h"

#include "platform/files/TextLineReader.h"
#include "platform/files/UnsharedFile.h"
#include "res/ProductInfo.h"

FirmwareDescription FirmwareDescription::Read(const std::string& path) {
    FirmwareDescription d;
    plat::UnsharedFile file;
    if (!file.Open(path, plat::UnsharedFile::Mode::Read))
        return d;
    TextLineReader reader(file);
    std::string line;
    // Tracks the line being read when the reader stops, so tooLongLine names 1 or 2.
    int lineNumber = 1;
    if (reader.ReadLine(&line)) {
        d.version = line;
        lineNumber = 2;
        if (reader.ReadLine(&line))
            d.file = line;
    }
    if (reader.TooLong()) {
        d.status = Status::kLineTooLong;
        d.tooLongLine = lineNumber;
        d.version.clear();
        d.file.clear();
        return d;
    }
    d.status = Status::kRead;
    return d;
}

std::vector<std::string> FirmwareDescription::FilesOf(const std::string& folder) {
    std::vector<std::string> files{folder + DESCRIPTION_FILE_NAME};
    const FirmwareDescription d = Read(files.front());
    if (!d.file.empty())
        files.push_back(folder + d.file);
    return files;
}
