// The gadget's raw MIDI requests are written out by hand (the kernel's header
// cannot share a file with alsa-lib's); here they meet the kernel's own.
#include "tests/platform/host/UsbMidiGadget.h"

#include <gtest/gtest.h>
#include <sound/asound.h>

#include <cstddef>

namespace {

namespace Abi = AlsaTesting::RawMidiAbi;

TEST(UsbMidiGadgetAbiTest, TheRawMidiRequestsAndTheirFieldsAreTheKernels)
{
    EXPECT_EQ(Abi::kInput, SNDRV_RAWMIDI_STREAM_INPUT);
    EXPECT_EQ(Abi::kSetParams, static_cast<unsigned long>(SNDRV_RAWMIDI_IOCTL_PARAMS));
    EXPECT_EQ(Abi::kGetStatus, static_cast<unsigned long>(SNDRV_RAWMIDI_IOCTL_STATUS));
    EXPECT_EQ(offsetof(Abi::Params, bufferSize), offsetof(snd_rawmidi_params, buffer_size));
    EXPECT_EQ(offsetof(Abi::Params, availMin), offsetof(snd_rawmidi_params, avail_min));
    EXPECT_EQ(offsetof(Abi::Status, avail), offsetof(snd_rawmidi_status, avail));
    EXPECT_EQ(offsetof(Abi::Status, xruns), offsetof(snd_rawmidi_status, xruns));
}

} // namespace
