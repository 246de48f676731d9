/*
 * Puts questions about results and open handles to the Windows multimedia driver, with isInput
 * choosing between the input and output form of each call.
 */
#include "midi/MidiWinErrors.h"

#include "foundation/Translate.h"
#include "midi/MidiWinDescriptor.h"
#include "platform/win/WinMM.h"

namespace Tr {

namespace {

const TString& unspecifiedErrorText()
{
    // Translated once, at first use; a later change of language does not reach it.
    static const TString text = translate("Unspecified error");
    return text;
}

} // namespace

TString winmmErrorText(uint32_t result, bool isInput, const TString& prefix)
{
    char buffer[256] = {};
    const Platform::MMResult found = isInput ? Platform::midiInGetErrorText(result, buffer, sizeof(buffer))
                                             : Platform::midiOutGetErrorText(result, buffer, sizeof(buffer));
    const TString text = found == Platform::MMSYSERR_NOERROR ? TString(buffer) : unspecifiedErrorText();
    if (prefix.isEmpty())
        return text;
    return prefix + "\r\n" + text;
}

bool driverKnowsHandle(std::uintptr_t handle, bool isInput)
{
    // Answered without the driver, so a port that is not open does not look unplugged;
    // driverListIndex gives -1 for the same handle.
    if (handle == 0)
        return true;
    std::uint32_t id = 0;
    const Platform::MMResult result =
        isInput ? Platform::midiInGetID(handle, &id) : Platform::midiOutGetID(handle, &id);
    return result == Platform::MMSYSERR_NOERROR;
}

int driverListIndex(std::uintptr_t handle, bool isInput)
{
    if (handle == 0)
        return -1;
    std::uint32_t id = 0;
    const Platform::MMResult result =
        isInput ? Platform::midiInGetID(handle, &id) : Platform::midiOutGetID(handle, &id);
    if (result != Platform::MMSYSERR_NOERROR)
        return -1;
    // The driver reports the mapper as an unsigned id with all bits set; the cast makes it -1,
    // which becomes entry 0 if the mapper is listed.
    return MidiDeviceDescriptorWin::listIndexOf(isInput, static_cast<std::int32_t>(id));
}

} // namespace Tr
