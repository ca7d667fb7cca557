/*
 * Captures a firmware release's description and image as SHA-256 hex strings and puts the
 * difference between two captures into words. A missing or unreadable file is kept as an empty
 * digest, so it is unchanged only when compared with another empty one.
 */
#include "headless/ReleaseDigest.h"

#include "firmware/ImageDigest.h"
#include "res/ProductInfo.h"

namespace {

std::string Sha256Of(const std::string& path) {
    CImageDigest digest;
    // An empty string marks a file that could not be read.
    return digest.AddFile(path) ? digest.Hex() : std::string();
}

std::string Change(const std::string& what, const std::string& was, const std::string& is) {
    // Equal digests, including two unreadable ones, report no change.
    if (was == is)
        return {};
    const auto state = [](const std::string& sha256) {
        return sha256.empty() ? std::string("not readable") : sha256;
    };
    return what + " (SHA-256 was " + state(was) + ", is now " + state(is) + ")";
}

}  // namespace

CReleaseDigest CReleaseDigest::Of(const std::string& folder, const std::string& imageFile) {
    CReleaseDigest digest;
    digest.m_descriptionFile = DESCRIPTION_FILE_NAME;
    digest.m_imageFile = imageFile;
    digest.m_description = Sha256Of(folder + DESCRIPTION_FILE_NAME);
    // With no image name, nothing is read and the image digest stays empty.
    digest.m_image = imageFile.empty() ? std::string() : Sha256Of(folder + imageFile);
    return digest;
}

std::string CReleaseDigest::ChangeFrom(const CReleaseDigest& before) const {
    const std::string description = Change("the firmware description " + m_descriptionFile,
                                           before.m_description, m_description);
    const std::string image =
        Change("the firmware file " + before.m_imageFile, before.m_image, m_image);
    // If at most one part changed, this gives that part or an empty string; two changes are joined
    // by "and".
    if (description.empty() || image.empty())
        return description + image;
    return description + " and " + image;
}
