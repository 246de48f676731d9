#include "midi/ref_PZMIDI_PORT_INFO.h"

namespace Tr {

void ref_PZMIDI_PORT_INFO::reset(Platform::PZMIDI_PORT_INFO record)
{
    Platform::PZMIDI_PORT_INFO old = info;
    info = record;
    // A record exists only when the library is bound.
    if (old != nullptr && old != record)
        Platform::ZMIDI_DestroyInfo(old);
}

} // namespace Tr
