/*
 * Gives dispatcher tests a host and translators that record work instead of translating anything.
 * A translator pointer handed to the dispatcher is a FakeTranslator in disguise, and the host
 * casts it back to reach its counters. Posted events and outgoing actions become ItemRun records,
 * stamped with the thread that ran them, appended under one mutex and announced to waiters. The
 * hooks onPosted and onExecute run after the recording and outside that mutex, so a test can hold
 * an item open while it reads the runs.
 */
#pragma once

// A stand-in for the engine and its translators, as the runtime dispatcher
// sees them, recording what runs where.

#include "engine/TRuntimeDispatcherHost.h"
#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"
#include "foundation/ZRWLock.h"
#include "tests/foundation/CallbackGate.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace DispatcherTestSupport {

using ThreadTestSupport::eventually;

// A translator: its pending count as the dispatcher drives it.
struct FakeTranslator {
    explicit FakeTranslator(int32_t translatorId = 0) : id(translatorId) {}
    int32_t id;
    // Counts the references beyond the preset's own, so zero still means one holder. After one
    // retain it is 1; leaving the preset takes it to 0 without a deletion, and the last release
    // takes it to -1, sees the old value 0 and counts the deletion.
    std::atomic<int32_t> pending{0};
    std::atomic<bool> leftPreset{false};
    std::atomic<int32_t> deletions{0};
    Tr::TTransEventType outgoingType = Tr::kEventKeystroke;
    // ItemRun inside executeOutgoing, on the dispatcher thread.
    std::function<void()> onExecute;

    // The result is only a disguised address: it has to go back through from() before use, as no
    // TTransMsg lives there.
    Tr::TTransMsg* asTranslator() { return reinterpret_cast<Tr::TTransMsg*>(this); }
    static FakeTranslator* from(Tr::TTransMsg* translator) { return reinterpret_cast<FakeTranslator*>(translator); }

    // What a preset's clear does: lets the translator go, deleting it at once
    // when nothing refers to it.
    void leavePreset()
    {
        // Set before the count drops, so a thread that sees the lowered count also sees the flag.
        leftPreset.store(true);
        if (pending.fetch_sub(1) == 0)
            deletions.fetch_add(1);
    }
};

// What ran, in order.
struct ItemRun {
    bool posted = false;
    int32_t translatorId = -1;
    int32_t arg1 = 0;
    int32_t firstLocal = 0;
    std::string text;
    std::vector<uint8_t> data;
    std::thread::id thread;
};

class FakeHost : public Tr::TRuntimeDispatcherHost {
public:
    bool isRunning() override { return running.load(); }
    Tr::ZRWLock* getTranslationLock() override { return &translationLock; }

    void processPostedEvent(Tr::TTransEvent& event) override
    {
        ItemRun run;
        run.posted = true;
        run.arg1 = event.arg1;
        run.firstLocal = event.locals[0];
        if (event.text != nullptr)
            run.text = event.text;
        // Copied out, so that the record stays valid after the event's buffer is gone.
        if (event.data != nullptr)
            run.data.assign(event.data, event.data + event.length);
        record(run);
        if (onPosted)
            onPosted(event);
    }

    void retainTranslator(Tr::TTransMsg* translator) override { FakeTranslator::from(translator)->pending.fetch_add(1); }
    void releaseTranslator(Tr::TTransMsg* translator) override
    {
        FakeTranslator* fake = FakeTranslator::from(translator);
        if (fake->pending.fetch_sub(1) == 0)
            fake->deletions.fetch_add(1);
    }
    bool hasLeftPreset(Tr::TTransMsg* translator) override { return FakeTranslator::from(translator)->leftPreset.load(); }

    void executeOutgoing(Tr::TTransMsg* translator, Tr::TTransContext& context, Tr::ActivityBits& bits) override
    {
        FakeTranslator* fake = FakeTranslator::from(translator);
        ItemRun run;
        run.translatorId = fake->id;
        // -1 marks a context without locals.
        run.firstLocal = context.locals != nullptr ? context.locals[0] : -1;
        record(run);
        bits |= Tr::kActivityKeystrokeOutput;
        if (fake->onExecute)
            fake->onExecute();
    }

    Tr::TTransEventType getOutgoingType(Tr::TTransMsg* translator) override
    {
        return FakeTranslator::from(translator)->outgoingType;
    }

    bool waitForRuns(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        // The count runs from the host's creation, since runs is never emptied; the result is
        // false when the limit passes first.
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, limit, [&] { return runs.size() >= count; });
    }

    std::vector<ItemRun> recorded() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return runs;
    }

    std::atomic<bool> running{true};
    Tr::ZRWLock translationLock;
    std::function<void(Tr::TTransEvent&)> onPosted;

private:
    void record(const ItemRun& run)
    {
        ItemRun copy = run;
        copy.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> guard(mutex);
        runs.push_back(copy);
        changed.notify_all();
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<ItemRun> runs;
};

// Holds the dispatcher thread inside an item until opened.
using Gate = ThreadTestSupport::CallbackGate;

inline Tr::TTransContext contextFor(FakeTranslator& translator, int32_t* locals)
{
    // Only the addresses are stored, so the translator and the locals must outlive the use of the
    // context.
    Tr::TTransContext context;
    context.translator = translator.asTranslator();
    context.translatorIndex = translator.id;
    context.locals = locals;
    return context;
}

} // namespace DispatcherTestSupport
