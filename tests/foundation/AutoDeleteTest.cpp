/*
 * Checks a registry that objects join on construction and that deletes them in order of
 * registration when told to. The test class logs its name from its destructor and can, from there,
 * delete another object, create one or unregister one, which reproduces changes to the registry
 * while it is being walked. The log and the registry are shared by the whole process, so the
 * fixture empties the registry before and after each test.
 */
#include "foundation/AutoDelete.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Tr::AutoDelete;

std::vector<std::string> deletionLog;
class Singleton;
// Nothing else refers to the object made inside a destructor, so the test needs this pointer to
// delete it.
Singleton* madeDuringDelete = nullptr;

class Singleton : public AutoDelete {
public:
    explicit Singleton(std::string name) : name_(std::move(name)) {}
    ~Singleton() override
    {
        // Logged before the extra actions, so an object's own name comes ahead of any victim it
        // deletes.
        deletionLog.push_back(name_);
        if (victim != nullptr) {
            Singleton* v = victim;
            victim = nullptr;
            delete v;
        }
        if (makeDuringDelete)
            madeDuringDelete = new Singleton("late");
        if (unregisterDuringDelete != nullptr)
            AutoDelete::unregister(unregisterDuringDelete);
    }

    Singleton* victim = nullptr;          // deleted from this destructor
    bool makeDuringDelete = false;         // creates a new singleton from this destructor
    AutoDelete* unregisterDuringDelete = nullptr;

private:
    std::string name_;
};

class AutoDeleteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry goes first, because leftover objects write to the log as they are deleted.
        AutoDelete::deleteAll();
        deletionLog.clear();
    }
    void TearDown() override { AutoDelete::deleteAll(); }
};

TEST_F(AutoDeleteTest, DeletesInRegistrationOrderAndDropsRegistry)
{
    // The pointer can be dropped: construction has registered the object, and the registry will
    // delete it.
    new Singleton("a");
    new Singleton("b");
    new Singleton("c");
    EXPECT_TRUE(AutoDelete::hasObjects());

    AutoDelete::deleteAll();

    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), deletionLog);
    EXPECT_FALSE(AutoDelete::hasObjects());
}

TEST_F(AutoDeleteTest, RegisteringTwiceKeepsOneEntry)
{
    auto* a = new Singleton("a");
    AutoDelete::registerObject(a);
    AutoDelete::registerObject(a);
    AutoDelete::deleteAll();  // a double entry would delete it twice (ASan reports that)
    EXPECT_EQ((std::vector<std::string>{"a"}), deletionLog);
}

TEST_F(AutoDeleteTest, ObjectDeletedEarlyIsSkipped)
{
    new Singleton("a");
    auto* b = new Singleton("b");
    new Singleton("c");
    delete b;
    EXPECT_TRUE(AutoDelete::hasObjects());  // the blanked entry keeps the registry's length
    // Deleting b has already logged "b", so the log is emptied to show the walk alone.
    deletionLog.clear();

    AutoDelete::deleteAll();

    EXPECT_EQ((std::vector<std::string>{"a", "c"}), deletionLog);
}

TEST_F(AutoDeleteTest, ObjectDeletedByAnotherDuringWalkIsNotDeletedTwice)
{
    auto* a = new Singleton("a");
    auto* b = new Singleton("b");
    new Singleton("c");
    // The walk reaches a first, whose destructor deletes b. The entry for b must then be passed
    // over, and c must still be reached.
    a->victim = b;

    AutoDelete::deleteAll();

    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), deletionLog);
}

TEST_F(AutoDeleteTest, UnregisterDuringWalkHasNoEffect)
{
    auto* a = new Singleton("a");
    auto* b = new Singleton("b");
    a->unregisterDuringDelete = b;

    AutoDelete::deleteAll();

    // b is still deleted, although a tried to unregister it before the walk got there.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), deletionLog);
}

TEST_F(AutoDeleteTest, ObjectMadeDuringWalkIsNeitherRegisteredNorDeleted)
{
    auto* a = new Singleton("a");
    a->makeDuringDelete = true;
    AutoDelete::deleteAll();
    EXPECT_FALSE(AutoDelete::hasObjects());
    EXPECT_EQ((std::vector<std::string>{"a"}), deletionLog);
    ASSERT_NE(nullptr, madeDuringDelete);
    delete madeDuringDelete;  // its destructor must cope with the registry being gone
    madeDuringDelete = nullptr;
    EXPECT_EQ((std::vector<std::string>{"a", "late"}), deletionLog);
}

TEST_F(AutoDeleteTest, UnregisteredObjectIsNotDeleted)
{
    auto* a = new Singleton("a");
    new Singleton("b");
    AutoDelete::unregister(a);
    AutoDelete::deleteAll();
    EXPECT_EQ((std::vector<std::string>{"b"}), deletionLog);
    // Unregistering left the object to the test, which has to delete it itself.
    delete a;
}

TEST_F(AutoDeleteTest, RegistrationAfterDeleteAllStartsNewRegistry)
{
    new Singleton("a");
    AutoDelete::deleteAll();
    EXPECT_FALSE(AutoDelete::hasObjects());
    new Singleton("b");
    EXPECT_TRUE(AutoDelete::hasObjects());
    AutoDelete::deleteAll();
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), deletionLog);
}

TEST_F(AutoDeleteTest, DeleteAllWithoutRegistryDoesNothing)
{
    AutoDelete::deleteAll();
    AutoDelete::unregister(nullptr);
    EXPECT_FALSE(AutoDelete::hasObjects());
    EXPECT_TRUE(deletionLog.empty());
}

} // namespace
