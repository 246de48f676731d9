/*
 * Checks that a missing JACK library or server comes back as a null pointer with a readable
 * reason, which callers can show, and that the installed library loads once.
 */
#include "platform/host/JackLibrary.h"
#include "platform/host/JackMidiBackend.h"

#include "tests/foundation/EnvVar.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace Platform;

TEST(JackLibraryTest, AMissingLibraryIsAReasonNotAFailure)
{
    std::string why;
    EXPECT_EQ(JackLibrary::loadFrom("libjack-not-installed.so.0", why), nullptr);
    EXPECT_EQ(why.rfind("no JACK library installed", 0), 0u) << why;
    EXPECT_NE(why.find("libjack-not-installed.so.0"), std::string::npos) << why;
}

TEST(JackLibraryTest, TheInstalledLibraryHasEveryCallAndNoServerIsAReason)
{
    std::string why;
    const JackLibrary* jack = JackLibrary::load(why);
    ASSERT_NE(jack, nullptr) << why << " (scripts/install-deps.sh installs libjack-jackd2-dev)";
    // The same pointer both times: a second load hands out the library already loaded.
    EXPECT_EQ(JackLibrary::load(why), jack) << "loaded once";

    // No server of this name runs: the opener says so, and JACK itself
    // prints nothing of it on the standard error.
    FoundationTesting::EnvVar server("JACK_DEFAULT_SERVER", "vnx7-no-such-server-" + std::to_string(getpid()));
    // Capturing starts before the open and stops right after it, so what is compared is the output
    // of that attempt alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(openJackMidiBackend(why), nullptr);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(why.rfind("the JACK server 'vnx7-no-such-server-", 0), 0u) << why;
    EXPECT_NE(why.find("does not run: start it"), std::string::npos) << why;
    EXPECT_EQ(why.find("JACK says"), std::string::npos) << "JACK's own words stay out of the program's: " << why;
    EXPECT_EQ(printed, "");
}

} // namespace
