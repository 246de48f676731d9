/*
 * Holds error texts in one process-wide list until they are collected; lock and list are function
 * statics, so even calls during static initialisation find them built.
 */
#include "foundation/StartErrors.h"

#include <mutex>

namespace Tr {

namespace {

std::mutex& keptLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<TString>& kept()
{
    static std::vector<TString> errors;
    return errors;
}

} // namespace

void keepStartError(const TString& text)
{
    std::lock_guard<std::mutex> guard(keptLock());
    kept().push_back(text);
}

std::vector<TString> takeStartErrors()
{
    std::lock_guard<std::mutex> guard(keptLock());
    std::vector<TString> taken;
    taken.swap(kept());
    return taken;
}

} // namespace Tr
