#pragma once

#include "engine/TTransAction.h"
#include "foundation/TString.h"

namespace Tr {

// Base of outgoing actions that act on a file named in the project. Its text
// starts with the action's tag and the file name as a length-prefixed field.
class TTransFileOutActionBase : public TTransAction {
public:
    explicit TTransFileOutActionBase(int32_t owner);
    ~TTransFileOutActionBase() override;

    // Copies the file name from another file action.
    void assign(const TTransAction& other) override;
    // Reads the tag and the file name; returns the characters used. Throws
    // Exception "corrupt action" for a short text or another tag, "Wrong
    // string format" for a damaged field.
    int fromText(const TString& text) override;
    int32_t getRequiredLevel() const override { return 3; }
    int32_t getUsage() const override { return kUsageOutgoing; }

    virtual TString getTag() const = 0;

    TString fileName; // as written in the project
};

} // namespace Tr
