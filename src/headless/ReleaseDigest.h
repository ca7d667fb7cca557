#pragma once

#include <string>

// The two files of a firmware release as they are at one moment, each by its SHA-256: the
// description and the image it named when the window read it. A station takes one when it
// begins and another before each module, so that every module of a batch gets the same
// firmware.
class CReleaseDigest {
  public:
    // folder ends in '/' (empty: the working folder); imageFile as the description names it.
    static CReleaseDigest Of(const std::string& folder, const std::string& imageFile);

    // What differs from `before`, in words for the operator ("the firmware file module.bin
    // (SHA-256 was ..., is now ...)"); empty when both files are as they were.
    std::string ChangeFrom(const CReleaseDigest& before) const;

    const std::string& imageSha256() const { return m_image; }

  private:
    std::string m_descriptionFile;
    std::string m_imageFile;
    std::string m_description;  // SHA-256, lower-case hex; empty when it cannot be read
    std::string m_image;
};
