/*
 * Supplies fake actions and recorders that let tests read project files without real MIDI actions.
 * registerTestActionTypes puts tags and factory functions into the engine's registry and has to
 * run before a project is read; the reader then builds a TestAction for a known tag and hands it
 * the text through fromText. The error collector and the listener gather lines under a mutex, and
 * their take() empties them, so a check sees just what came since the previous one. The run and
 * destruction counters are shared by the whole process and are not reset here.
 */
#pragma once

// Small action types, an error collector and a recording project listener for
// the preset and project reader tests.

#include "engine/ActionTypeRegistry.h"
#include "engine/TProjectRawListener.h"
#include "engine/TTransAction.h"
#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"
#include "engine/TTransList.h"
#include "engine/TTransMsg.h"
#include "foundation/ErrorMessageCallback.h"
#include "foundation/Exception.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace PresetTest {

// An action that keeps its whole text. A text holding '!' cannot be read.
// Tags: "TsIn" (MIDI, incoming only), "TsOu" (None, outgoing only),
// "TsBo" (MIDI, both), "TsZ0" (type 0, both), "TsSm" (registered with the
// short 12-byte record: type 0, no usage).
class TestAction : public Tr::TTransAction {
public:
    // Type and usage come from the factory, so one class can play an incoming, an outgoing or a
    // two-sided action.
    TestAction(int32_t owner, Tr::TTransEventType actionType, int32_t actionUsage)
        : Tr::TTransAction(owner), type(actionType), usage(actionUsage)
    {
    }
    ~TestAction() override { destroyed.fetch_add(1); }

    Tr::TTransAction* clone() const override
    {
        // The caller owns the copy. The text is set directly, without the '!' check, because it
        // passed fromText when the original got it.
        auto* copy = new TestAction(getOwner(), type, usage);
        copy->text = text;
        return copy;
    }
    Tr::TString toText() const override { return text; }
    int fromText(const Tr::TString& source) override
    {
        // Thrown before text is assigned, so a failed read leaves the old text. This is how a test
        // file provokes a translator that cannot be loaded.
        if (source.indexOfChar('!') >= 0)
            throw Tr::Exception("Bad test action text");
        text = source;
        // The whole source counts as consumed, so nothing is left over for a caller to complain
        // about.
        return source.length();
    }
    Tr::TString describe() const override { return text; }
    void onCreated() override {}
    bool matchIncoming(Tr::TTransEvent&) override { return true; }
    bool executeOutgoing(const Tr::TTransContext&) override
    {
        runs.fetch_add(1);
        return true;
    }
    Tr::TTransEventType getType() const override { return type; }
    int32_t getRequiredLevel() const override { return 0; }
    int32_t getUsage() const override { return usage; }

    // Atomic because actions may run, and lose their last reference, on a dispatcher thread.
    // Clones are counted in destroyed as well, so compare values before and after rather than
    // absolute ones.
    static std::atomic<int> runs;
    static std::atomic<int> destroyed;

    Tr::TString text;
    Tr::TTransEventType type;
    int32_t usage;
};

// Defined inline so that several test sources can include this header without duplicate
// definitions at link time.
inline std::atomic<int> TestAction::runs{0};
inline std::atomic<int> TestAction::destroyed{0};

// The registry calls these factories through plain function pointers; the owner value is passed
// straight on to the action. Type and usage must agree with the record registered below.
inline Tr::TTransAction* createIn(int32_t owner) { return new TestAction(owner, Tr::kEventMidi, Tr::kUsageIncoming); }
inline Tr::TTransAction* createOut(int32_t owner) { return new TestAction(owner, Tr::kEventNone, Tr::kUsageOutgoing); }
inline Tr::TTransAction* createBoth(int32_t owner)
{
    return new TestAction(owner, Tr::kEventMidi, Tr::kUsageIncoming | Tr::kUsageOutgoing);
}
inline Tr::TTransAction* createZero(int32_t owner)
{
    // Usable on both sides although its type is unknown, so a dump cannot tell it by type from an
    // action the reader failed to recognise.
    return new TestAction(owner, Tr::kEventUnknown, Tr::kUsageIncoming | Tr::kUsageOutgoing);
}
inline Tr::TTransAction* createSmall(int32_t owner) { return new TestAction(owner, Tr::kEventUnknown, 0); }

inline void registerTestActionTypes()
{
    // Fixtures call this from SetUp, so the same tags are registered again for each test in the
    // process.
    Tr::registerActionType({Tr::kActionTypeInfoFullSize, "TsIn", &createIn, Tr::kEventMidi, Tr::kUsageIncoming});
    Tr::registerActionType({Tr::kActionTypeInfoFullSize, "TsOu", &createOut, Tr::kEventNone, Tr::kUsageOutgoing});
    // 3 is the incoming and outgoing usage bits together, as createBoth spells out.
    Tr::registerActionType({Tr::kActionTypeInfoFullSize, "TsBo", &createBoth, Tr::kEventMidi, 3});
    Tr::registerActionType({Tr::kActionTypeInfoFullSize, "TsZ0", &createZero, Tr::kEventUnknown, 3});
    Tr::registerActionType({Tr::kActionTypeInfoMinSize, "TsSm", &createSmall, 0, 0});
}

// Collects reports as "code|text".
class ErrorCollector : public Tr::ErrorMessageCallback {
public:
    void reportError(int, int code, const Tr::TString& message) override
    {
        // The first argument is dropped. What remains looks like "0|Bad text", so tests can
        // compare code and message in one go.
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(std::to_string(code) + "|" + message.c_str());
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        // Swapping under the lock hands over the lines and clears the collector in one step, so no
        // report can fall in between and be lost.
        out.swap(lines);
        return out;
    }

    std::mutex mutex;
    std::vector<std::string> lines;
};

// Records every notification in order, preset notifications with the preset's name.
class RecordingListener : public Tr::TProjectRawListener {
public:
    void projectOpened(Tr::TPresetHandler*) override { record("opened"); }
    void projectClosed(Tr::TPresetHandler*) override { record("closed"); }
    void projectChanged(Tr::TPresetHandler*) override { record("changed"); }
    void presetListChanged(Tr::TPresetHandler*) override { record("listChanged"); }
    void presetActivated(Tr::TPresetHandler*, Tr::TTransList* preset, int32_t index) override
    {
        // The state is read during the call, so the line shows what a listener sees at that
        // moment: "activated B on 2" after activating, "activated B off -1" after deactivating,
        // when no index is given.
        record("activated " + std::string(preset->getName().c_str()) + (preset->isActive() ? " on " : " off ")
               + std::to_string(index));
    }
    void presetChanged(Tr::TPresetHandler*, Tr::TTransList* preset) override
    {
        record("presetChanged " + std::string(preset->getName().c_str()));
    }
    void presetContentChanged(Tr::TPresetHandler*, Tr::TTransList* preset) override
    {
        record("contentChanged " + std::string(preset->getName().c_str()));
    }
    void translatorChanged(Tr::TPresetHandler*, Tr::TTransList*, Tr::TTransMsg*) override { record("translatorChanged"); }
    // Recording this shows whether the handler speaks to its listener once more before it goes
    // away.
    void handlerDestroyed(Tr::TPresetHandler*) override { record("destroyed"); }

    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }

private:
    void record(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(line);
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

} // namespace PresetTest
