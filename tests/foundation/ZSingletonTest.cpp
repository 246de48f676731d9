/*
 * Exercises a slot that creates its object on first demand, by handing get() a factory callback
 * from one thread and from several at once. The factory may run to completion only once: later
 * calls return the same pointer, and after release() the slot throws its refusal message instead
 * of creating again. While a factory runs, adoptEarly() shows the unfinished object to the
 * creating thread alone. Each test calls release() before it deletes the object itself.
 */
#include "foundation/ZSingleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Tr::ZSingleton;

struct Thing {
    int value = 0;
};

TEST(ZSingletonTest, MakesOnceAndRefusesAfterDestruction)
{
    ZSingleton<Thing> slot("Cannot re-instanciate Thing!");
    int made = 0;
    auto make = [&] {
        ++made;
        return new Thing();
    };
    EXPECT_FALSE(slot.exists());
    Thing* first = slot.get(make);
    EXPECT_EQ(slot.get(make), first);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(slot.exists());

    slot.release(first);
    delete first;
    EXPECT_FALSE(slot.exists());
    EXPECT_TRUE(slot.wasDestroyed());
    try {
        slot.get(make);
        FAIL() << "made again after destruction";
    } catch (const Tr::Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot re-instanciate Thing!");
    }
    EXPECT_EQ(made, 1);
}

TEST(ZSingletonTest, TheCreatingThreadSeesTheObjectEarlyOthersWaitUntilItIsComplete)
{
    ZSingleton<Thing> slot("refused");
    std::atomic<bool> inside{false};
    std::atomic<bool> finish{false};
    Thing* seenInside = nullptr;
    Thing* made = nullptr;
    std::thread creator([&] {
        made = slot.get([&] {
            auto* thing = new Thing();
            // From here the nested get() must return this object instead of running its own
            // factory, which the comparison of seenInside with made checks.
            slot.adoptEarly(thing);
            // A nested request, as an initializer makes it.
            seenInside = slot.get([] { return new Thing(); });
            inside = true;
            while (!finish)
                std::this_thread::yield();
            // Written after finish is set, so a thread let in too early could read 0 instead of
            // 42.
            thing->value = 42;
            return thing;
        });
    });
    while (!inside)
        std::this_thread::yield();
    std::atomic<int> valueSeen{-1};
    std::thread other([&] { valueSeen = slot.get([] { return new Thing(); })->value; });
    finish = true;
    creator.join();
    other.join();
    EXPECT_EQ(seenInside, made);
    EXPECT_EQ(valueSeen.load(), 42) << "another thread got the object only once it was complete";
    slot.release(made);
    delete made;
}

TEST(ZSingletonTest, AFailedCreationLeavesTheSlotEmptyForTheNextTry)
{
    ZSingleton<Thing> slot("refused");
    Thing early;
    EXPECT_THROW(slot.get([&]() -> Thing* {
        // The early pointer refers to a local that the slot must forget when the factory throws;
        // otherwise the next get() would return it.
        slot.adoptEarly(&early);
        throw Tr::Exception("constructor failed");
    }),
                 Tr::Exception);
    EXPECT_FALSE(slot.exists());
    Thing* made = slot.get([] { return new Thing(); });
    EXPECT_NE(made, &early);
    slot.release(made);
    delete made;
}

TEST(ZSingletonTest, ManyThreadsAskingAtOnceGetOneObject)
{
    ZSingleton<Thing> slot("refused");
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    // Sized up front and never resized: each thread writes only its own element, and the reads
    // follow the joins, so no lock is needed.
    std::vector<Thing*> seen(8, nullptr);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            seen[static_cast<size_t>(t)] = slot.get([&] {
                ++made;
                return new Thing();
            });
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(made.load(), 1);
    for (Thing* thing : seen)
        EXPECT_EQ(thing, seen[0]);
    slot.release(seen[0]);
    delete seen[0];
}

} // namespace
