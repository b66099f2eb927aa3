#include "platform/library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tovel::platform {
namespace {

// zlib is on every machine the program runs on; its check sum is a result
// only the right function with the right type gives.
using Crc32 = unsigned long(unsigned long, const unsigned char*, unsigned int);
using Version = const char*();
const char* stand_in() { return "stand-in"; }

TEST(Library, AMissingLibraryIsAnErrorThatNamesIt) {
    auto lib = Library::open("libtovel-nowhere.so.7");
    ASSERT_FALSE(lib);
    EXPECT_TRUE(lib.error().starts_with("libtovel-nowhere.so.7 could not be loaded: "))
        << lib.error();
    // The loader's own reason follows.
    EXPECT_GT(lib.error().size(), std::strlen("libtovel-nowhere.so.7 could not be loaded: "));
}

TEST(Library, ResolvesFunctionsAndKeepsTheFirstMiss) {
    auto lib = Library::open("libz.so.1");
    ASSERT_TRUE(lib) << lib.error();
    Crc32* crc = nullptr;
    Version* version = nullptr;
    Version* missing = &stand_in;  // a miss clears what was there
    Version* also_missing = nullptr;
    lib->bind(crc, "crc32")
        .bind(missing, "tovel_no_such_function")
        .bind(version, "zlibVersion")
        .bind(also_missing, "tovel_nor_this");
    ASSERT_NE(crc, nullptr);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(also_missing, nullptr);
    EXPECT_EQ(lib->error(), "libz.so.1 has no function tovel_no_such_function");
    const unsigned char digits[] = "123456789";
    EXPECT_EQ(crc(0, digits, 9), 0xCBF43926ul);
    EXPECT_EQ(version()[0], '1');
}

TEST(Library, AFullyResolvedLibraryHasNoError) {
    auto lib = Library::open("libz.so.1");
    ASSERT_TRUE(lib) << lib.error();
    Version* version = nullptr;
    EXPECT_FALSE(lib->bind(version, "zlibVersion").error());
    EXPECT_NE(version, nullptr);
}

}  // namespace
}  // namespace tovel::platform
