// Projects are loaded, restarted and closed on one thread while others
// translate (walk the presets under the read side), switch presets and run
// queued actions the way the dispatcher does. Run under the sanitizers, a
// preset or translator used after deletion shows up here.

#include "PresetTestSupport.h"

#include "engine/TGlobalTranslateParams.h"
#include "engine/TPresetHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Tr;
using namespace PresetTest;

namespace {

std::string dataPath(const char* name)
{
    return std::string(VNX_TEST_DATA_DIR) + "/" + name;
}

// A queued action: the translator is retained while it waits.
struct Queued {
    // Only the translator is kept alive by a reference. The preset pointer may be stale by the
    // time the action runs, so it may be used only after hasLeftPreset() has said no under the
    // read lock.
    TTransMsg* translator;
    TTransList* preset;
};

// The fixture is itself the handler's listener, so activation callbacks run translate() on
// whichever thread caused them, in the middle of the handler's own call.
class PresetHandlerConcurrencyTest : public ::testing::Test, public TProjectRawListener {
protected:
    void SetUp() override
    {
        registerTestActionTypes();
        handler = std::make_unique<TPresetHandler>(&params, this);
    }
    // The handler goes while the rest of the fixture still exists. Left to the member destructors,
    // the queue and the counter would be gone before it, as they are declared after it.
    void TearDown() override { handler.reset(); }

    // What a translation does with the presets: read everything a match needs,
    // and queue some actions.
    void translate(bool queueSome)
    {
        // Held for the whole walk, so that no preset or translator can be deleted between fetching
        // its pointer and using it.
        ZRWLockGuard guard(handler->getTranslationLock(), false);
        TTransContext context;
        int32_t locals[kLocalVariableCount] = {};
        context.params = &params;
        context.locals = locals;
        const int presetCount = handler->getPresetCount();
        for (int i = 0; i < presetCount; ++i) {
            TTransList* preset = handler->getPreset(i);
            if (preset == nullptr || !preset->isActive())
                continue;
            const int count = preset->getTranslatorCount();
            for (int j = 0; j < count; ++j) {
                TTransMsg* t = preset->getTranslator(j);
                if (t == nullptr || !t->isActive() || t->getIncoming() == nullptr)
                    continue;
                if (t->getIncoming()->getType() != kEventMidi)
                    continue;
                // Relaxed is enough for a plain count, as it is read only after the threads have
                // been joined.
                walked.fetch_add(1, std::memory_order_relaxed);
                // Neither value can be negative in a live translator; the point is to read its
                // fields so that the sanitizers see a use after deletion.
                if (t->getDelayMs(context) < 0 || t->getName().length() < 0)
                    ADD_FAILURE();
                if (queueSome && t->getOutgoing() != nullptr) {
                    // The reference has to be taken while the read lock still protects the
                    // translator. The queue mutex is taken inside the translation lock here, so
                    // runOneQueued lets go of it before asking for the translation lock, and the
                    // two cannot deadlock.
                    t->retain();
                    std::lock_guard<std::mutex> lock(queueMutex);
                    queue.push_back(Queued{t, preset});
                }
            }
        }
    }

    // One queued action as the dispatcher runs it.
    bool runOneQueued()
    {
        Queued item{nullptr, nullptr};
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (queue.empty())
                return false;
            item = queue.front();
            queue.pop_front();
        }
        {
            ZRWLockGuard guard(handler->getTranslationLock(), false);
            // Asked under the read lock, so the answer holds until the action has run. If the
            // translator has left, item.preset may be deleted already and is not touched.
            if (!item.translator->hasLeftPreset()) {
                TTransContext context;
                int32_t locals[kLocalVariableCount] = {};
                context.params = &params;
                context.locals = locals;
                context.translator = item.translator;
                context.preset = item.preset;
                // A preset without a name in its file is loaded as "(unnamed)", so an empty name
                // means the object is broken.
                if (item.preset->getName().isEmpty())
                    ADD_FAILURE();
                ActivityBits bits = 0;
                item.translator->executeOutgoing(context, bits);
            }
        }
        // Balances the retain in translate() whether or not the action ran. This may drop the last
        // reference, so it comes after the final use and outside the read lock.
        item.translator->release();
        return true;
    }

    // TProjectRawListener: the engine translates a preset's (de)activation at once.
    void projectOpened(TPresetHandler*) override {}
    void projectClosed(TPresetHandler*) override {}
    void projectChanged(TPresetHandler*) override {}
    void presetListChanged(TPresetHandler*) override {}
    void presetActivated(TPresetHandler* h, TTransList* preset, int32_t index) override
    {
        // Deactivations arrive with index -1; looking the preset up reads the handler's list in
        // the middle of the notification.
        if (index < 0)
            index = h->indexOfPreset(preset);
        translate(false);
    }
    void presetChanged(TPresetHandler*, TTransList*) override {}
    void presetContentChanged(TPresetHandler*, TTransList*) override {}
    void translatorChanged(TPresetHandler*, TTransList*, TTransMsg*) override {}

    TGlobalTranslateParams params;
    std::unique_ptr<TPresetHandler> handler;
    std::mutex queueMutex;
    std::deque<Queued> queue;
    std::atomic<long> walked{0};
};

TEST_F(PresetHandlerConcurrencyTest, LoadAndCloseWhileOthersTranslateSwitchAndRunQueuedActions)
{
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < 3; ++k) {
        threads.emplace_back([&] {
            // Testing done at the end gives each translating thread at least one walk, however
            // fast the loading is.
            do
                translate(true);
            while (!done.load());
        });
    }
    threads.emplace_back([&] { // the dispatcher
        while (!done.load())
            if (!runOneQueued())
                std::this_thread::yield();
    });
    threads.emplace_back([&] { // preset-change actions
        int index = 0;
        do {
            // Next preset, switch to "B", and deactivate number 1, as the command table in
            // TPresetHandlerTest.cpp shows. They also run while no project is open, where they
            // find nothing to change.
            handler->executePresetCommand(nullptr, 0, "", 0);
            handler->executePresetCommand(nullptr, 2, "B", 0);
            handler->findPresetByName("C", index);
            handler->executePresetCommand(nullptr, 7, "", 1);
        } while (!done.load());
    });

    ErrorCollector errors;
    const char* files[] = {"switch.zcxp", "full.zcxp", "legacy.zcxp"};
    for (int round = 0; round < 20; ++round) {
        // Odd rounds close the project and even ones leave it open, so the loads differ: round 0
        // reads into an empty handler, round 1 replaces an open project, and round 3 adds
        // switch.zcxp to the legacy.zcxp left by round 2.
        handler->loadProjectFile(dataPath(files[round % 3]).c_str(), &errors, round % 4 == 3);
        handler->restartProject();
        if (round % 2 == 1)
            handler->closeProject();
    }
    handler->closeProject();
    done.store(true);
    for (std::thread& t : threads)
        t.join();
    // The dispatcher may have stopped with entries waiting. Their references still have to be
    // released, now on this thread alone.
    while (runOneQueued()) {
    }

    EXPECT_EQ(handler->getPresetCount(), 0);
    EXPECT_GT(walked.load(), 0);
    EXPECT_EQ(handler->getSuspendCount(), 0);
}

} // namespace
