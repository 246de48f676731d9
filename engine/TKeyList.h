#pragma once

#include "engine/TKeyEvent.h"
#include "foundation/ZList.h"

namespace Tr {

// A list of key events that owns them: emptying it or destroying it deletes
// every event, in list order.
class TKeyList : public ZList<TKeyEvent*> {
public:
    TKeyList() = default;
    ~TKeyList() override;
    TKeyList(const TKeyList&) = delete;
    TKeyList& operator=(const TKeyList&) = delete;

    // Deletes every event, then empties the list.
    void deleteAll();
};

} // namespace Tr
