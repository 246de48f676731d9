#include "engine/ActionTypeRegistry.h"
#include "engine/TTransEnableAction.h"
#include "engine/TTransExecuteFileAction.h"
#include "engine/TTransKeyAction.h"
#include "engine/TTransMidiAction.h"
#include "engine/TTransMouseAction.h"
#include "engine/TTransNoneAction.h"
#include "engine/TTransPresetChangeAction.h"
#include "engine/TTransTimerAction.h"

#include <mutex>

namespace Tr {

// Each action type's file provides a registration function; list it here so
// that the action is linked into every program that reads projects.
void registerBuiltInActionTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        registerMidiActionTypes();
        registerTimerActionType();
        registerNoneActionType();
        registerEnableActionType();
        registerPresetChangeActionType();
        registerKeyActionTypes();
        registerMouseActionTypes();
        registerExecuteFileActionTypes();
    });
}

} // namespace Tr
