/*
 * Checks CImageDigest. Its SHA-256 must not depend on how the input is split across Add calls, and
 * AddFile must hash a file's bytes exactly as Add would and report errno when the file cannot be
 * opened. IsSha256Hex and SameSha256 must accept 64 hex digits in either case.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "firmware/ImageDigest.h"

namespace {

TEST(ImageDigest, IsTheSha256OfTheBytesGivenWhateverTheirPieces) {
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    CImageDigest whole;
    whole.Add("abc", 3);
    EXPECT_EQ(whole.Hex(), abc);
    CImageDigest pieces;
    pieces.Add("a", 1);
    // An empty piece must change neither the byte count nor the hash.
    pieces.Add("", 0);
    pieces.Add("bc", 2);
    EXPECT_EQ(pieces.Bytes(), 3);
    EXPECT_EQ(pieces.Hex(), abc);

    // Many blocks, against the published value.
    CImageDigest million;
    // A million bytes span many 64-byte blocks, which exercises buffering across block boundaries.
    const std::string a(1000000, 'a');
    million.Add(a.data(), a.size());
    EXPECT_EQ(million.Hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // Hex must leave the state as it is, so a second call returns the same digest.
    EXPECT_EQ(million.Hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")
        << "asked again";

    const std::string path = ::testing::TempDir() + "kvrt-digest-test.bin";
    // The temporary stream is flushed and closed at the end of this statement, before AddFile
    // reads the file.
    std::ofstream(path, std::ios::binary) << std::string(200000, 'x');  // several reads
    CImageDigest file;
    ASSERT_TRUE(file.AddFile(path));
    CImageDigest same;
    same.Add(std::string(200000, 'x').data(), 200000);
    EXPECT_EQ(file.Bytes(), 200000);
    EXPECT_EQ(file.Hex(), same.Hex());
    std::remove(path.c_str());
    CImageDigest missing;
    int error = 0;
    // Once the file is removed, AddFile fails and passes errno back through its second argument.
    EXPECT_FALSE(missing.AddFile(path, &error));
    EXPECT_EQ(error, ENOENT);
}

TEST(ImageDigest, HashesAreCompared) {
    const std::string lower(64, 'a');
    struct Case {
        std::string given;
        bool hash;  // 64 hexadecimal digits
        bool same;  // as `lower`
    };
    // Case does not matter to either function. A wrong length or a non-hex character means the
    // text is not a hash, and then it never compares equal.
    const Case cases[] = {
        {lower, true, true},
        {std::string(64, 'A'), true, true},
        {std::string(63, 'a') + "A", true, true},
        {std::string(63, 'a') + "b", true, false},
        {std::string(63, 'a'), false, false},
        {std::string(65, 'a'), false, false},
        {std::string(63, 'a') + "g", false, false},
        {std::string(63, 'a') + " ", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(CImageDigest::IsSha256Hex(c.given), c.hash);
        EXPECT_EQ(CImageDigest::SameSha256(c.given, lower), c.same);
        // Comparing in both orders shows that SameSha256 does not depend on which argument is
        // which.
        EXPECT_EQ(CImageDigest::SameSha256(lower, c.given), c.same);
    }
}

}  // namespace
