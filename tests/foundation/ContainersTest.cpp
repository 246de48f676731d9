/*
 * Checks the growable lists and the intrusive linked lists on their results, capacities and
 * ownership. The plain list is tested with pointers and with entries that hold strings. The owning
 * list is tested with objects that enter their id in a set while they live, so a missed or early
 * delete shows up as a wrong set. The linked lists use a link inside the element itself, which
 * lets elements move between a stack, a queue and a sorted list.
 */
#include "foundation/TString.h"
#include "foundation/ZLinkedList.h"
#include "foundation/ZList.h"
#include "foundation/ZOwnedList.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using Tr::TString;

namespace {

// ---------------------------------------------------------------------------
// ZList of pointers

class ZListTest : public testing::Test {
protected:
    // Elements are addresses in this array, so an element's index in it identifies it.
    int values[40] = {};
    Tr::ZList<int*> list;

    void fill(int n)
    {
        for (int i = 0; i < n; ++i)
            list.add(&values[i]);
    }

    std::vector<int> indexes() const
    {
        std::vector<int> r;
        // Subtracting the array's start turns a pointer back into its index, so the list may hold
        // only null, shown as -1, or pointers into values.
        for (int i = 0; i < list.count; ++i)
            r.push_back(list.items[i] == nullptr ? -1 : static_cast<int>(list.items[i] - values));
        return r;
    }
};

TEST_F(ZListTest, GrowsTo16ThenDoublesKeepingTheElements)
{
    EXPECT_EQ(list.capacity, 0);
    EXPECT_EQ(list.items, nullptr);
    list.add(&values[0]);
    EXPECT_EQ(list.capacity, 16);
    // The list now holds 16 elements. Clearing it also frees the array, so the next fill starts
    // again from no capacity.
    fill(15);  // values 0..14 again after the first
    list.clear();
    fill(16);
    EXPECT_EQ(list.capacity, 16);
    // The 17th element does not fit in 16 places, so the capacity doubles.
    list.add(&values[16]);
    EXPECT_EQ(list.capacity, 32);
    ASSERT_EQ(list.count, 17);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(list.items[i], &values[i]);
    // 17 + 16 = 33 elements is one more than 32, which forces the next doubling.
    fill(16);
    EXPECT_EQ(list.capacity, 64);
}

TEST_F(ZListTest, RemoveAtOutOfRangeChangesNothing)
{
    fill(3);
    EXPECT_FALSE(list.removeAt(-1));
    EXPECT_FALSE(list.removeAt(3));
    EXPECT_EQ(indexes(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(list.removeAt(1));
    EXPECT_EQ(indexes(), (std::vector<int>{0, 2}));
    // Removal closed the gap, so index 1 now holds what was element 2.
    EXPECT_TRUE(list.removeAt(1));
    EXPECT_EQ(indexes(), (std::vector<int>{0}));
}

TEST_F(ZListTest, Insert)
{
    fill(3);
    list.insert(3, &values[9]);  // at the count: appends
    list.insert(0, &values[8]);
    list.insert(2, &values[7]);
    list.insert(100, &values[6]);
    // Traced: 0 1 2 9 after the append, 8 0 1 2 9 after the insert at 0, then 7 goes in at index
    // 2. Position 100 is past the end, so 6 is appended.
    EXPECT_EQ(indexes(), (std::vector<int>{8, 0, 7, 1, 2, 9, 6}));
}

TEST_F(ZListTest, InsertGrowsAFullArray)
{
    fill(16);
    list.insert(5, &values[30]);
    EXPECT_EQ(list.capacity, 32);
    ASSERT_EQ(list.count, 17);
    EXPECT_EQ(list.items[5], &values[30]);
    // The elements from index 5 on moved up by one while the array was being replaced.
    EXPECT_EQ(list.items[16], &values[15]);
    EXPECT_EQ(list.items[4], &values[4]);
    EXPECT_EQ(list.items[6], &values[5]);
}

TEST_F(ZListTest, AddIfAbsentKeepsOneCopy)
{
    EXPECT_TRUE(list.addIfAbsent(&values[1]));
    EXPECT_TRUE(list.addIfAbsent(&values[2]));
    EXPECT_FALSE(list.addIfAbsent(&values[1]));
    EXPECT_EQ(indexes(), (std::vector<int>{1, 2}));
    EXPECT_EQ(list.indexOf(&values[2]), 1);
    EXPECT_EQ(list.indexOf(&values[3]), -1);
}

TEST_F(ZListTest, SetCapacityWithKeepTruncates)
{
    fill(10);
    list.setCapacity(4, true);
    EXPECT_EQ(list.capacity, 4);
    EXPECT_EQ(indexes(), (std::vector<int>{0, 1, 2, 3}));
    // A negative capacity counts as zero, so the array is freed even though keeping was asked for.
    list.setCapacity(-1, true);
    EXPECT_EQ(list.capacity, 0);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.items, nullptr);
}

TEST_F(ZListTest, SetCapacityWithoutKeepLeavesNoStaleElements)
{
    fill(3);
    list.setCapacity(8, false);
    EXPECT_EQ(list.capacity, 8);
    // Three elements would have fitted in eight places, but without keep the list is emptied
    // whatever the new size.
    EXPECT_EQ(list.count, 0);
}

TEST_F(ZListTest, ClearAndRemoveAll)
{
    fill(20);
    list.removeAll();
    EXPECT_EQ(list.count, 0);
    // 20 elements had grown the array to 32, and removeAll keeps that array for reuse, while clear
    // replaces it with one of the size given.
    EXPECT_EQ(list.capacity, 32);
    fill(2);
    list.clear(5);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 5);
    list.clear();
    EXPECT_EQ(list.capacity, 0);
    EXPECT_EQ(list.items, nullptr);
}

TEST_F(ZListTest, SetAndCopy)
{
    fill(3);
    list.set(1, &values[9]);
    list.set(3, &values[8]);  // outside the list: ignored
    EXPECT_EQ(indexes(), (std::vector<int>{0, 9, 2}));
    Tr::ZList<int*> copy(list);
    list.set(0, nullptr);
    // The copy has an array of its own, so setting an element in the source leaves it as it was
    // until the assignment below.
    EXPECT_EQ(copy.count, 3);
    EXPECT_EQ(copy[0], &values[0]);
    copy = list;
    EXPECT_EQ(copy[0], nullptr);
}

// ---------------------------------------------------------------------------
// ZList of values

struct DeviceMapEntry {
    // A string member gives the entry its own copying and destruction, which the pointer tests
    // above do not exercise.
    TString name;
    int32_t value;
};

TEST(ZListValueTest, EntriesSurviveGrowthAndRemoval)
{
    Tr::ZList<DeviceMapEntry> map;
    for (int i = 0; i < 40; ++i)
        map.add(DeviceMapEntry{TString::format("unit %d", i), i});
    // 40 entries take the array through 16, 32 and 64, so early entries have been moved twice.
    EXPECT_EQ(map.capacity, 64);
    ASSERT_EQ(map.count, 40);
    for (int i = 0; i < 40; ++i) {
        EXPECT_STREQ(map.items[i].name.c_str(), TString::format("unit %d", i).c_str());
        EXPECT_EQ(map.items[i].value, i);
    }
    EXPECT_TRUE(map.removeAt(0));
    EXPECT_STREQ(map.items[0].name.c_str(), "unit 1");
    map.insert(0, DeviceMapEntry{"first", -1});
    EXPECT_STREQ(map.items[0].name.c_str(), "first");
    EXPECT_STREQ(map.items[1].name.c_str(), "unit 1");
    map.set(2, DeviceMapEntry{"set", 2});
    EXPECT_STREQ(map.items[2].name.c_str(), "set");
    map.setCapacity(3, true);
    EXPECT_EQ(map.count, 3);
    // Adding an element of the list itself while the array grows.
    map.setCapacity(3, true);
    // The list is full, and the argument lives in the very array that this add replaces, so its
    // content has to survive the move.
    map.add(map.items[0]);
    EXPECT_STREQ(map.items[3].name.c_str(), "first");
    // Leak checking catches names kept alive by elements that were removed.
}

// ---------------------------------------------------------------------------
// ZOwnedList

struct Tracked {
    // Ids must differ among living objects: the set keeps one entry per id, so a duplicate would
    // hide a missing delete.
    explicit Tracked(std::set<int>& alive, int id) : alive(alive), id(id) { alive.insert(id); }
    virtual ~Tracked() { alive.erase(id); }
    // A reference, so the set must outlive the objects entered in it.
    std::set<int>& alive;
    int id;
};

struct TrackedChild : Tracked {
    using Tracked::Tracked;
    ~TrackedChild() override { ++destroyedChildren; }
    // Shared by the whole program, so a test that reads it sets it to zero first.
    static int destroyedChildren;
};
int TrackedChild::destroyedChildren = 0;

class ZOwnedListTest : public testing::Test {
protected:
    // Declared before the list, so it is destroyed after it: the list's destructor deletes
    // elements that still erase their ids here.
    std::set<int> alive;
    Tr::ZOwnedList<Tracked*> list;

    void fill(int n)
    {
        for (int i = 0; i < n; ++i)
            list.add(new Tracked(alive, i));
    }
};

TEST_F(ZOwnedListTest, DestructorDeletesEveryElementThroughTheVirtualDestructor)
{
    TrackedChild::destroyedChildren = 0;
    {
        Tr::ZOwnedList<Tracked*> owned;
        owned.add(new TrackedChild(alive, 1));
        owned.add(nullptr);
        owned.add(new Tracked(alive, 2));
        // The null element adds no id, and the list must also get past it when it deletes its
        // elements.
        EXPECT_EQ(alive.size(), 2u);
    }
    EXPECT_TRUE(alive.empty());
    // One of the two objects was a child, and its destructor ran through a pointer to the base
    // type.
    EXPECT_EQ(TrackedChild::destroyedChildren, 1);
}

TEST_F(ZOwnedListTest, SetCapacityWithKeepDeletesTheRest)
{
    fill(10);
    list.setCapacity(4, true);
    EXPECT_EQ(list.count, 4);
    EXPECT_EQ(list.capacity, 4);
    // The six elements that no longer fit, 4 to 9, are deleted rather than just dropped.
    EXPECT_EQ(alive, (std::set<int>{0, 1, 2, 3}));
    // Growing without keep still deletes the four that are left.
    list.setCapacity(8, false);
    EXPECT_TRUE(alive.empty());
    EXPECT_EQ(list.count, 0);
}

TEST_F(ZOwnedListTest, DetachHandsTheElementOut)
{
    fill(3);
    Tracked* middle = list.items[1];
    // Detaching takes the element out without deleting it, so from here the test owns it.
    EXPECT_EQ(list.detach(middle), middle);
    EXPECT_EQ(alive.count(1), 1u);
    // An element that is not in the list is not deleted either, or the delete below would be a
    // second one.
    EXPECT_FALSE(list.remove(middle));
    EXPECT_EQ(alive.count(1), 1u);
    EXPECT_EQ(list.count, 2);
    delete middle;

    // After the detach the list is 0, 2, so index 1 is the object with id 2.
    Tracked* last = list.detachAt(1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->id, 2);
    EXPECT_EQ(list.detachAt(5), nullptr);
    EXPECT_EQ(list.detachAt(-1), nullptr);
    // Not in the list any more, so detaching it again gives null.
    EXPECT_EQ(list.detach(last), nullptr);
    delete last;
    EXPECT_EQ(list.count, 1);
}

TEST_F(ZOwnedListTest, RemoveDeletes)
{
    fill(3);
    EXPECT_TRUE(list.remove(list.items[0]));
    EXPECT_EQ(alive, (std::set<int>{1, 2}));
    // The list is now 1, 2, so this deletes id 2, and index 1 is out of range for the next call.
    EXPECT_TRUE(list.removeAt(1));
    EXPECT_EQ(alive, (std::set<int>{1}));
    EXPECT_FALSE(list.removeAt(1));
    EXPECT_FALSE(list.removeAt(-1));
}

TEST_F(ZOwnedListTest, SetReplacesAndDeletesTheOldElement)
{
    fill(2);
    list.set(0, new Tracked(alive, 7));
    EXPECT_EQ(alive, (std::set<int>{1, 7}));
    // Deleting the old element without comparing it to the new one would leave a freed pointer in
    // the list.
    list.set(0, list.items[0]);  // the same element again stays alive
    EXPECT_EQ(alive, (std::set<int>{1, 7}));
    EXPECT_EQ(list.items[0]->id, 7);
}

TEST_F(ZOwnedListTest, ClearRemoveAllAndDeleteAll)
{
    fill(20);
    list.removeAll();
    EXPECT_TRUE(alive.empty());
    // The elements are deleted but the array of 32 stays.
    EXPECT_EQ(list.capacity, 32);
    fill(3);
    list.clear(2);
    EXPECT_TRUE(alive.empty());
    EXPECT_EQ(list.capacity, 2);
    fill(2);
    list.deleteAll();
    EXPECT_TRUE(alive.empty());
    EXPECT_EQ(list.count, 0);
}

TEST_F(ZOwnedListTest, UsableThroughTheBaseList)
{
    Tr::ZList<Tracked*>& base = list;
    fill(3);
    // Called through the base type, yet the elements must still be deleted, so these calls have to
    // reach the owning list's versions.
    base.removeAt(0);
    base.clear();
    EXPECT_TRUE(alive.empty());
}

// ---------------------------------------------------------------------------
// Intrusive lists

struct Event {
    int due;
    // The lists link elements through this field, so an element can be in one list at a time.
    Event* next;
    int tag;
};

class ByDueTime : public Tr::ZLinkedListSorted<Event*>::Compare {
public:
    // Negative when the existing element is due earlier, zero when both are due together.
    int32_t compare(Event* existing, Event* added) override { return existing->due - added->due; }
};

std::vector<int> tagsFrom(Event* head)
{
    std::vector<int> tags;
    for (Event* e = head; e != nullptr; e = e->next)
        tags.push_back(e->tag);
    return tags;
}

TEST(ZLinkedListTest, SortedKeepsEqualKeysInInsertionOrder)
{
    // The list is given a pointer to the comparer, so the comparer is declared first and outlives
    // it.
    ByDueTime order;
    Tr::ZLinkedListSorted<Event*> list(&order);
    Event a{5, nullptr, 1};
    Event b{3, nullptr, 2};
    Event c{5, nullptr, 3};
    Event d{1, nullptr, 4};
    Event e{9, nullptr, 5};
    list.insert(&a);
    list.insert(&b);
    list.insert(&c);
    // Tags 1 and 3 are both due at 5, and the later insert goes behind the earlier one.
    EXPECT_EQ(tagsFrom(list.head), (std::vector<int>{2, 1, 3}));
    list.insert(nullptr);
    list.insert(&d);
    list.insert(&e);
    EXPECT_EQ(tagsFrom(list.head), (std::vector<int>{4, 2, 1, 3, 5}));
    // Five, not six: the null insert was ignored.
    EXPECT_EQ(list.count, 5);
    EXPECT_EQ(list.popHead(), &d);
    EXPECT_EQ(list.count, 4);
    // The link is cleared on the way out, so the element no longer leads into the old list.
    EXPECT_EQ(d.next, nullptr);
}

TEST(ZLinkedListTest, QueueIsFirstInFirstOut)
{
    Tr::ZLinkedListQueue<Event*> queue;
    Event a{0, reinterpret_cast<Event*>(0x1), 1};  // a stale next pointer is cleared
    Event b{0, nullptr, 2};
    queue.append(&a);
    queue.append(nullptr);
    queue.append(&b);
    EXPECT_EQ(queue.count, 2);
    EXPECT_EQ(tagsFrom(queue.head), (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.tail, &b);
    EXPECT_EQ(queue.popHead(), &a);
    EXPECT_EQ(queue.popHead(), &b);
    EXPECT_EQ(queue.popHead(), nullptr);
    // A tail left on a removed element would make the next append link behind it and lose the new
    // element, so the queue is used again below.
    EXPECT_EQ(queue.tail, nullptr);
    EXPECT_EQ(queue.count, 0);
    queue.append(&a);
    EXPECT_EQ(queue.head, &a);
    EXPECT_EQ(queue.tail, &a);
}

TEST(ZLinkedListTest, StackIsLastInFirstOut)
{
    Tr::ZLinkedListStack<Event*> stack;
    Event a{0, nullptr, 1};
    Event b{0, nullptr, 2};
    stack.push(&a);
    stack.push(&b);
    stack.push(nullptr);
    EXPECT_EQ(stack.count, 2);
    EXPECT_EQ(stack.pop(), &b);
    EXPECT_EQ(stack.pop(), &a);
    EXPECT_EQ(stack.pop(), nullptr);
    EXPECT_EQ(stack.count, 0);
}

TEST(ZLinkedListTest, ElementsMoveBetweenListsWithoutAllocating)
{
    ByDueTime order;
    Tr::ZLinkedListStack<Event*> freeList;
    Tr::ZLinkedListQueue<Event*> queue;
    Tr::ZLinkedListSorted<Event*> delayed(&order);
    Event pool[6];
    for (int i = 0; i < 6; ++i) {
        // Due times run against the tags: tag 0 is due at 6 and tag 5 at 1.
        pool[i] = Event{6 - i, nullptr, i};
        freeList.push(&pool[i]);
    }
    // The stack gives the tags back as 5 down to 0, and a null from pop ends the loop.
    while (Event* e = freeList.pop()) {
        if (e->tag % 2 == 0)
            queue.append(e);
        else
            delayed.insert(e);
    }
    // The queue keeps the order of arrival, so the even tags stay 4, 2, 0.
    EXPECT_EQ(tagsFrom(queue.head), (std::vector<int>{4, 2, 0}));
    // The odd tags 5, 3, 1 are due at 1, 3 and 5, so sorting by due time gives this same order.
    EXPECT_EQ(tagsFrom(delayed.head), (std::vector<int>{5, 3, 1}));
    while (Event* e = delayed.popHead())
        freeList.push(e);
    EXPECT_EQ(freeList.count, 3);
    EXPECT_EQ(delayed.count, 0);
}

} // namespace
