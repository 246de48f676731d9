#include "engine/ActionTypeRegistry.h"
#include "engine/TTransMidiAction.h"

#include <mutex>

namespace Tr {

// Each action type's file provides a registration function; list it here so
// that the action is linked into every program that reads projects.
void registerBuiltInActionTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        registerMidiActionTypes();
    });
}

} // namespace Tr
