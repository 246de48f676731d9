/*
 * Supplies the listener interface's only default callback body.
 */
#include "engine/TProjectRawListener.h"

namespace Tr {

// Empty, so listeners may leave it unoverridden.
void TProjectRawListener::handlerDestroyed(TPresetHandler*) {}

} // namespace Tr
