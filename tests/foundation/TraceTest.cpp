/*
 * Checks Tr::trace by setting VNX_TRACE, capturing stderr around the calls and inspecting the
 * text. The variable belongs to the whole process, so each test puts it in the state it needs
 * before tracing and unsets it once the captured text is read.
 */
#include "foundation/Trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(TraceTest, SilentUnlessSwitchedOn)
{
    ::unsetenv("VNX_TRACE");
    ::testing::internal::CaptureStderr();
    Tr::trace(2, "hidden %d", 1);
    ::setenv("VNX_TRACE", "0", 1);
    Tr::trace(1, "hidden %d", 2);
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    ::unsetenv("VNX_TRACE");
}

TEST(TraceTest, WritesOneLineWithErrorPrefixForLevelTwo)
{
    ::setenv("VNX_TRACE", "1", 1);
    ::testing::internal::CaptureStderr();
    Tr::trace(2, "port %s failed (%d)", "In 1", 7);
    Tr::trace(1, "plain");
    std::string out = ::testing::internal::GetCapturedStderr();
    ::unsetenv("VNX_TRACE");

    // Everything up to the first newline is the level 2 line; the rest is the level 1 line.
    std::size_t firstEnd = out.find('\n');
    ASSERT_NE(std::string::npos, firstEnd);
    std::string first = out.substr(0, firstEnd);
    std::string second = out.substr(firstEnd + 1);
    EXPECT_NE(std::string::npos, first.find(": ERROR: port In 1 failed (7)")) << first;
    EXPECT_NE(std::string::npos, second.find(": plain\n")) << second;
    EXPECT_EQ(std::string::npos, second.find("ERROR")) << second;
}

TEST(TraceTest, LongTextIsCutNotOverrun)
{
    ::setenv("VNX_TRACE", "1", 1);
    std::string longText(5000, 'x');
    ::testing::internal::CaptureStderr();
    Tr::trace(0, "%s", longText.c_str());
    std::string out = ::testing::internal::GetCapturedStderr();
    ::unsetenv("VNX_TRACE");
    // 5000 characters go in and at most 2000 may come out, with the closing newline kept.
    EXPECT_LE(out.size(), 2000u);
    EXPECT_EQ('\n', out.back());
}

} // namespace
