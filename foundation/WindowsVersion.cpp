/*
 * Answers version queries from two atomics, starting at 10 and 0, that setWindowsVersionForTesting
 * overwrites; platform, build number and service pack stay constant whatever it sets.
 */
#include "foundation/WindowsVersion.h"

#include <atomic>

namespace Tr {

namespace {
constexpr int kPlatformNt = 2;
std::atomic<int> majorVersion{10};
std::atomic<int> minorVersion{0};
} // namespace

bool queryWindowsVersion()
{
    return true;
}

int getWindowsPlatform()
{
    return kPlatformNt;
}

int getWindowsMajorVersion()
{
    return majorVersion.load();
}

int getWindowsMinorVersion()
{
    return minorVersion.load();
}

int getWindowsBuildNumber()
{
    return 19045;
}

TString getWindowsServicePack()
{
    return TString();
}

bool isWindowsVistaOrLater()
{
    return majorVersion.load() >= 6;
}

void setWindowsVersionForTesting(int major, int minor)
{
    // Two separate stores: a concurrent reader may see the new major with the old minor.
    majorVersion.store(major);
    minorVersion.store(minor);
}

} // namespace Tr
