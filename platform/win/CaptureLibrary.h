#pragma once

// The desktop capture library as the program calls it: it watches shell
// events (top-level windows created, destroyed, activated), keys and mouse
// for the whole desktop and sends what it sees to its receiver windows as
// registered messages. The library is not part of this system and there is
// none for this platform: it counts as missing unless a stand-in is
// installed (tests install one). With it missing, the calls do nothing and
// report failure.

#include "foundation/TWndMessageListener.h"

#include <cstdint>

namespace Platform {

// Watched kinds, as the library numbers them.
constexpr int32_t kCaptureShell = 0;
constexpr int32_t kCaptureKeys = 1;
constexpr int32_t kCaptureMouse = 2;

// What stands in for the library. Its calls come from any thread.
class CaptureLibraryStandIn {
public:
    virtual ~CaptureLibraryStandIn() = default;
    virtual int32_t startWatching(int32_t kind) = 0; // negative on failure
    virtual void addReceiver(Tr::WindowHandle window) = 0;
    virtual int32_t isWatching(int32_t kind) = 0; // non-zero while watched
    virtual void stopWatching(int32_t kind) = 0;
    virtual void removeReceiver(Tr::WindowHandle window) = 0;
    virtual bool stillWatching() = 0; // whether any kind is still watched
};

// Installs the stand-in (not owned; null: the library is missing again) and
// returns the one it replaces.
CaptureLibraryStandIn* setCaptureLibraryStandIn(CaptureLibraryStandIn* standIn);

// Loading "zcapture.dll": true when the library is there.
bool loadCaptureLibrary();

int32_t HIC_StartWatching(int32_t kind);
void HIC_AddReceiver(Tr::WindowHandle window);
int32_t HIC_IsWatching(int32_t kind);
void HIC_StopWatching(int32_t kind);
void HIC_RemoveReceiver(Tr::WindowHandle window);
bool HIC_StillWatching();

} // namespace Platform
