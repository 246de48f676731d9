#pragma once

// A recording output sink made current for the length of a test, and short
// forms of the keystrokes it saw.

#include "platform/desktop/OutputSink.h"
#include "platform/testing/RecordingOutputSink.h"

#include <string>
#include <vector>

namespace KeyTesting {

class ScopedRecordingSink : public Platform::RecordingOutputSink {
public:
    ScopedRecordingSink() : previous_(Platform::setOutputSink(this)) {}
    ~ScopedRecordingSink() override { Platform::setOutputSink(previous_); }
    ScopedRecordingSink(const ScopedRecordingSink&) = delete;
    ScopedRecordingSink& operator=(const ScopedRecordingSink&) = delete;

    // "key <vk> <scan> <flags>" in hexadecimal for every keystroke, in order.
    std::vector<std::string> keys() const
    {
        std::vector<std::string> out;
        for (const Platform::OutputCall& c : calls(Platform::OutputCallKind::KeybdEvent))
            out.push_back(c.toString());
        return out;
    }
    // "mouse <flags> <dx> <dy> <data>" for every mouse call, in order.
    std::vector<std::string> mouse() const
    {
        std::vector<std::string> out;
        for (const Platform::OutputCall& c : calls(Platform::OutputCallKind::MouseEvent))
            out.push_back(c.toString());
        return out;
    }

private:
    Platform::OutputSink* previous_;
};

} // namespace KeyTesting
