#pragma once

#include "app/core/TCXMaster.h"

namespace Tr {

// The master as the windowed program has it: it knows the program's own
// file, also reads a settings file that lies directly in the user's
// application data folder, and shows its three boxes through the program's
// message boxes.
class TJuceCXMaster : public TCXMaster {
public:
    TJuceCXMaster();
    ~TJuceCXMaster() override;

    // Also looks for a settings file directly in the per-user application
    // data folder, read until the first save writes the usual one.
    void init() override;

    bool confirm(const TString& text) override;
    void showInformation(const TString& text) override;
    void showError(const TString& text) override;
};

// Makes TCXMaster::getInstance create a TJuceCXMaster. The program calls it
// once, before the master is first used.
void registerJuceMaster();

} // namespace Tr
