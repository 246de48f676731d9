#pragma once

// Helpers for the tests of the virtual port layer: a clean simulated bus, a
// scripted user for the set-up's questions, and a recording data listener.

#include "foundation/Clock.h"
#include "foundation/TString.h"
#include "midi/TMidiDeviceBase.h"
#include "midi/TMidiDeviceDataListener.h"
#include "midi/TVirtualPortQuestion.h"
#include "midi/ZMidiLibrary.h"
#include "platform/midiworld/VirtualMidiBus.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ZMidiTesting {

inline Platform::VirtualMidiBus& bus()
{
    return Platform::VirtualMidiBus::instance();
}

// A bus in its start state and a library probe that has not run yet.
inline void freshBus()
{
    bus().reset();
    Tr::resetDriverLibraryProbe();
}

// Moves the clock past the factories' refresh limit, so the next listing
// reads the bus again (as the rescan after a device change does).
inline void advanceClock()
{
    static std::uint32_t offset = 0;
    offset += 2000;
    Tr::setElapsedMillisOffset(offset);
}

inline std::uint32_t addBusPort(const std::u16string& id, std::uint32_t sides, const std::u16string& baseName,
                                int position = -1)
{
    return bus().addPort({id, sides, u"From " + baseName, u"To " + baseName}, position);
}

inline std::string narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

// Answers the set-up's questions from a script (OK when the script runs out
// unless told otherwise) and records each question.
class ScriptedQuestions : public Tr::TVirtualPortQuestion {
public:
    struct Asked {
        Kind kind;
        std::string title;
        std::string text;
    };

    ScriptedQuestions() { Tr::setVirtualPortQuestion(this); }
    ~ScriptedQuestions() override { Tr::setVirtualPortQuestion(nullptr); }

    bool askOkCancel(Kind kind, const Tr::TString& title, const Tr::TString& text) override
    {
        asked.push_back({kind, title.c_str(), text.c_str()});
        if (answers.empty())
            return okWhenUnscripted;
        const bool ok = answers.front();
        answers.pop_front();
        return ok;
    }

    std::deque<bool> answers;
    bool okWhenUnscripted = true;
    std::vector<Asked> asked;
};

// One delivery to the data listener.
struct Delivery {
    Tr::TMidiDeviceBase* port;
    std::uint32_t time;
    std::vector<std::uint8_t> bytes;
    std::string threadName;
};

class RecordingListener : public Tr::TMidiDeviceDataListener {
public:
    void onMidiData(Tr::TMidiDeviceBase* port, std::uint32_t time, std::uint32_t, const std::uint8_t* data,
                    std::uint32_t length) override
    {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        Delivery delivery{port, time, std::vector<std::uint8_t>(data, data + length), name};
        if (onDelivery)
            onDelivery(delivery);
        std::lock_guard<std::mutex> hold(mutex);
        deliveries.push_back(std::move(delivery));
        changed.notify_all();
    }

    bool waitFor(std::size_t count, int timeoutMillis = 10000)
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::milliseconds(timeoutMillis),
                                [&] { return deliveries.size() >= count; });
    }

    std::vector<Delivery> all()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return deliveries;
    }

    std::function<void(const Delivery&)> onDelivery;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> deliveries;
};

} // namespace ZMidiTesting
