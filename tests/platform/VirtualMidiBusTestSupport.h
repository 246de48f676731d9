#pragma once

#include "platform/midiworld/VirtualMidiBus.h"
#include "platform/win/ZMidiLib.h"

#include <gtest/gtest.h>

#include <string>

namespace VirtualMidiBusTesting {

// A fresh bus for every test, even when the tests share one process.
class VirtualMidiBusFixture : public ::testing::Test {
protected:
    void SetUp() override { bus().reset(); }
    void TearDown() override { bus().reset(); }

    static Platform::VirtualMidiBus& bus() { return Platform::VirtualMidiBus::instance(); }

    static Platform::VirtualMidiBus::PortDescription description(const std::u16string& id, std::uint32_t sides,
                                                                 const std::u16string& name)
    {
        return {id, sides, u"From " + name, u"To " + name};
    }

    // Connects to the port now at this number; the record is destroyed again.
    static Platform::ZMidiHandle connectNumber(std::uint32_t number)
    {
        Platform::PZMIDI_PORT_INFO info = nullptr;
        EXPECT_EQ(Platform::ZMIDI_OK, Platform::ZMIDI_GetPortInfo(number, &info));
        Platform::ZMidiHandle handle = 0;
        EXPECT_EQ(Platform::ZMIDI_OK, Platform::ZMIDI_Connect(info, &handle));
        Platform::ZMIDI_DestroyInfo(info);
        return handle;
    }
};

} // namespace VirtualMidiBusTesting
