/*
 * Checks the byte streams over memory and files, and the 64-bit decrement. Reads hand out what is
 * left and then 0, while writes report success as a bool.
 */
#include "foundation/Streams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(StreamsTest, Decrement64GoesBelowZeroAndAcross32Bits)
{
    // Only bit 32 is set, so the decrement has to borrow from the upper half: 1 and 0 become 0 and
    // 0xFFFFFFFF.
    int64_t value = 0x100000000LL;
    EXPECT_EQ(0xFFFFFFFFLL, Tr::decrement64(value));
    EXPECT_EQ(0xFFFFFFFFLL, value);
    int64_t zero = 0;
    EXPECT_EQ(-1, Tr::decrement64(zero));
}

TEST(StreamsTest, MemInputReadsInPiecesAndStopsAtEnd)
{
    const char text[] = "abcdefg";
    Tr::ZMemInputStream in(text, 7);
    char buf[8] = {};
    EXPECT_EQ(7u, in.available());
    EXPECT_EQ(3u, in.read(buf, 3));
    EXPECT_EQ(std::string("abc"), std::string(buf, 3));
    EXPECT_EQ(4u, in.available());
    EXPECT_EQ(4u, in.read(buf, 100));
    EXPECT_EQ(std::string("defg"), std::string(buf, 4));
    EXPECT_EQ(0u, in.available());
    EXPECT_EQ(0u, in.read(buf, 5));
}

TEST(StreamsTest, MemInputFreesOwnedData)
{
    // The test never frees this block: the true passed below hands it to the stream.
    auto* data = static_cast<char*>(std::malloc(4));
    std::memcpy(data, "wxyz", 4);
    Tr::ZMemInputStream in(data, 4, true);  // a leak here is reported by the sanitizer
    char buf[4];
    EXPECT_EQ(4u, in.read(buf, 4));
}

TEST(StreamsTest, MemOutputGrowsKeepingBytes)
{
    // The 4 is also the growth step. After 2 bytes, 3 more need 5, and 4 + 4 = 8 covers that; 10
    // more need 15, which 8 + 4 = 12 does not.
    Tr::ZMemOutputStream out(4);
    EXPECT_TRUE(out.write("ab", 2));
    EXPECT_EQ(4u, out.capacity());
    EXPECT_TRUE(out.write("cde", 3));
    EXPECT_EQ(8u, out.capacity());  // capacity + increment beats the 5 needed
    EXPECT_TRUE(out.write("0123456789", 10));
    EXPECT_EQ(15u, out.capacity());  // the need beats capacity + increment
    EXPECT_EQ(std::string("abcde0123456789"), std::string(reinterpret_cast<const char*>(out.data()), out.size()));
    EXPECT_TRUE(out.reserve(3));
    EXPECT_EQ(15u, out.capacity());
}

TEST(StreamsTest, FileOutputWritesAndFailsWithoutFile)
{
    namespace fs = std::filesystem;
    fs::path path = fs::temp_directory_path() /
                    ("vnx-stream-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    {
        // The inner block destroys the stream before the file is read back, so nothing is left
        // unwritten in a buffer.
        Tr::ZFileOutputStream out(path.string().c_str());
        ASSERT_TRUE(out.isOpen());
        EXPECT_TRUE(out.write("hello", 5));
        EXPECT_TRUE(out.write("", 0));
    }
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("hello", content);
    fs::remove(path);

    // The parent folder of this path does not exist, so the open fails and later writes must
    // return false.
    Tr::ZFileOutputStream bad((path / "no" / "such").string().c_str());
    EXPECT_FALSE(bad.isOpen());
    EXPECT_FALSE(bad.write("x", 1));
}

} // namespace
