/*
 * Checks how a host port's name is shortened to fit the Windows multimedia caps field, and that
 * ports get the same interface path just when both system and owner match.
 */
#include "platform/host/HostPortNames.h"
#include "platform/winbase/WinMMTypes.h"

#include <gtest/gtest.h>

namespace {

using namespace Platform;

TEST(HostPortNamesTest, ALongNameIsCutToTheCapsLengthAtACharacterBoundary)
{
    // MAXPNAMELEN counts the closing zero, so one byte less is left for text. With a length of 32,
    // 30 letters plus a two-byte character make 32 bytes and the cut at 31 would split it, so 30
    // remain; 29 letters plus that character fill 31 exactly and stay.
    const std::string exact(MAXPNAMELEN - 1, 'a');
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"VNX.7d MIDI 1", "VNX.7d MIDI 1"},
        {exact, exact},
        {exact + "b", exact},
        // a two-byte character that would straddle the cut goes whole
        {std::string(MAXPNAMELEN - 2, 'a') + "\xC3\xA9" + "z", std::string(MAXPNAMELEN - 2, 'a')},
        // one that ends right at the cut stays
        {std::string(MAXPNAMELEN - 3, 'a') + "\xC3\xA9" + "z", std::string(MAXPNAMELEN - 3, 'a') + "\xC3\xA9"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hostDeviceName(c.name), c.shown);
        EXPECT_LT(hostDeviceName(c.name).size(), MAXPNAMELEN);
    }
}

TEST(HostPortNamesTest, PortsOfOneOwnerShareTheirPathAndNoOtherPortHasIt)
{
    EXPECT_EQ(hostInterfacePath("jack", "VNX.7d"), hostInterfacePath("jack", "VNX.7d"));
    EXPECT_NE(hostInterfacePath("jack", "VNX.7d"), hostInterfacePath("jack", "VNX.7m"));
    EXPECT_NE(hostInterfacePath("jack", "VNX.7d"), hostInterfacePath("alsa", "VNX.7d"));
    EXPECT_FALSE(hostInterfacePath("alsa", "").empty());
}

} // namespace
