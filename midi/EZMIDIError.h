#pragma once

#include "midi/EMidiError.h"

#include <cstdint>

namespace Tr {

// The text of a result code of the virtual MIDI bus library (not translated).
TString zmidiErrorText(uint32_t code);

// A result code of the virtual MIDI bus library as an error: the code's text,
// preceded by the context and a line break when there is a context.
class EZMIDIError : public EMidiError {
public:
    EZMIDIError(uint32_t code, const TString& context);
    EZMIDIError(const EZMIDIError& other);
    EZMIDIError& operator=(const EZMIDIError& other);
    ~EZMIDIError() override;

    uint32_t getCode() const { return code; }

private:
    uint32_t code;
};

} // namespace Tr
