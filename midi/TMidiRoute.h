#pragma once

#include "midi/TMidiAlias.h"

#include <atomic>
#include <cstdint>

namespace Tr {

class TIniFile;

// One MIDI-thru route: input from the device of an input alias goes out to
// the device of an output alias. The aliases belong to the alias manager.
// A route whose aliases are missing is invalid and stays so; one through an
// alias that is taken out of use rests until the alias is back.
class TMidiRoute {
public:
    explicit TMidiRoute(int32_t number);
    virtual ~TMidiRoute();

    TMidiRoute(const TMidiRoute&) = delete;
    TMidiRoute& operator=(const TMidiRoute&) = delete;

    // Reads "In"n and "Out"n of the section "MIDI.routes".
    void load(const TIniFile& file, int n);
    // Both names valid: the aliases are fetched (made when missing);
    // otherwise the route is invalid.
    void setAliases(const TString& inputName, const TString& outputName);
    // Makes the route invalid for good.
    void invalidate();

    // Both aliases set and both in use.
    bool isValid() const;
    // The source alias's device index, -1 for an invalid route.
    int32_t getSourceDeviceIndex() const;

    TMidiAlias* getSource() const { return source.load(std::memory_order_acquire); }
    TMidiAlias* getTarget() const { return target.load(std::memory_order_acquire); }
    int32_t getNumber() const { return number; }

    // What the router last told its listeners about this route.
    bool wasValid() const { return reportedValid; }
    void setReportedValid(bool value) { reportedValid = value; }

private:
    std::atomic<TMidiAlias*> source;
    std::atomic<TMidiAlias*> target;
    const int32_t number;
    bool reportedValid;
};

} // namespace Tr
