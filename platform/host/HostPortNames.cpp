/*
 * Turns what a host MIDI system calls a port and its owner into the two strings the device layer
 * shows.
 */
#include "platform/host/HostPortNames.h"

#include "platform/winbase/WinMMTypes.h"

namespace Platform {

namespace {

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string hostDeviceName(const std::string& hostName)
{
    constexpr std::size_t kLongest = MAXPNAMELEN - 1;
    if (hostName.size() <= kLongest)
        return hostName;
    std::size_t cut = kLongest;
    // Example, with MAXPNAMELEN 32: a two-byte character at bytes 30 and 31 moves the cut from 31
    // to 30.
    while (cut > 0 && isContinuationByte(hostName[cut]))
        --cut; // the character that starts before the cut goes whole
    return hostName.substr(0, cut);
}

std::string hostInterfacePath(const std::string& system, const std::string& owner)
{
    return "\\\\?\\" + system + "#" + owner;
}

} // namespace Platform
