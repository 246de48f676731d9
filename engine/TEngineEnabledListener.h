#pragma once

#include <cstdint>

namespace Tr {

// Told, on the thread that made the change, when processing is switched on or off.
class TEngineEnabledListener {
public:
    virtual void engineEnabledChanged(int32_t enabled) = 0;

protected:
    ~TEngineEnabledListener() = default;
};

} // namespace Tr
