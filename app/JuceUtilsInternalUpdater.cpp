/*
 * Runs a target once on the message thread, triggered by its own constructor, and then frees
 * itself.
 */
#include "app/JuceUtilsInternalUpdater.h"

namespace Tr {

JuceUtilsInternalUpdater::JuceUtilsInternalUpdater(Runnable* target, int32_t first, int32_t second)
    : target_(target), first_(first), second_(second)
{
    triggerAsyncUpdate();
}

JuceUtilsInternalUpdater::~JuceUtilsInternalUpdater() = default;

void JuceUtilsInternalUpdater::handleAsyncUpdate()
{
    if (target_ != nullptr)
        target_->run(first_, second_);
    // Must stay last, as no member may be used afterwards; a null target also gets here.
    delete this;
}

} // namespace Tr
