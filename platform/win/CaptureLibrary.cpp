#include "platform/win/CaptureLibrary.h"

#include <atomic>

namespace Platform {

namespace {

std::atomic<CaptureLibraryStandIn*> standInLibrary{nullptr};

CaptureLibraryStandIn* library()
{
    return standInLibrary.load(std::memory_order_acquire);
}

} // namespace

CaptureLibraryStandIn* setCaptureLibraryStandIn(CaptureLibraryStandIn* standIn)
{
    return standInLibrary.exchange(standIn, std::memory_order_acq_rel);
}

bool loadCaptureLibrary()
{
    return library() != nullptr;
}

int32_t HIC_StartWatching(int32_t kind)
{
    CaptureLibraryStandIn* l = library();
    return l != nullptr ? l->startWatching(kind) : -1;
}

void HIC_AddReceiver(Tr::WindowHandle window)
{
    if (CaptureLibraryStandIn* l = library())
        l->addReceiver(window);
}

int32_t HIC_IsWatching(int32_t kind)
{
    CaptureLibraryStandIn* l = library();
    // 0 means not watched here, whereas HIC_StartWatching needs a negative value to report
    // failure.
    return l != nullptr ? l->isWatching(kind) : 0;
}

void HIC_StopWatching(int32_t kind)
{
    if (CaptureLibraryStandIn* l = library())
        l->stopWatching(kind);
}

void HIC_RemoveReceiver(Tr::WindowHandle window)
{
    if (CaptureLibraryStandIn* l = library())
        l->removeReceiver(window);
}

bool HIC_StillWatching()
{
    CaptureLibraryStandIn* l = library();
    return l != nullptr && l->stillWatching();
}

} // namespace Platform
