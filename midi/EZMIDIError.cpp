/*
 * Turns a numeric result code into English text and composes the whole message before the base
 * class is constructed. The number is stored beside the text, so a caller can still tell errors
 * apart by code.
 */
#include "midi/EZMIDIError.h"

namespace Tr {

TString zmidiErrorText(uint32_t code)
{
    static const char* const texts[] = {
        "No error",
        "invalid parameter",
        "already exists",
        "port does not exist",
        "still connected",
        "invalid handle",
        "not open for output",
        "not open for input",
        "not enough system resources",
        "unknown IO error",
        "no more data",
        "already connected",
        "not connected",
        "error connecting to virtual MIDI bus",
        "error installing virtual MIDI bus",
        "error removing virtual MIDI bus",
        "internal error connecting to virtual MIDI port: input buffer too small",
    };
    // The code is the index, so the order of the texts must not change: 17 entries cover 0 to 16,
    // and 17 itself gets the numbered fallback.
    if (code < sizeof texts / sizeof texts[0])
        return texts[code];
    if (code == 18)
        return "virtual MIDI driver version mismatch";
    return TString::format("ZMIDI error code %d", static_cast<int>(code));
}

namespace {

TString errorMessage(uint32_t code, const TString& context)
{
    // Without a context the message starts directly with the code's text, not with an empty line.
    if (context.isEmpty())
        return zmidiErrorText(code);
    TString text = context;
    text += "\r\n";
    text += zmidiErrorText(code);
    return text;
}

} // namespace

EZMIDIError::EZMIDIError(uint32_t errorCode, const TString& context)
    : EMidiError(errorMessage(errorCode, context)), code(errorCode)
{
}

EZMIDIError::EZMIDIError(const EZMIDIError& other) = default;
EZMIDIError& EZMIDIError::operator=(const EZMIDIError& other) = default;
EZMIDIError::~EZMIDIError() = default;

} // namespace Tr
