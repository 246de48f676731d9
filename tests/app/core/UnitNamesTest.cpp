// Names of unit models, slot images and slot aliases.

#include "app/core/UnitNames.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

namespace {

using namespace Tr;

// Only two models are valid here, with two slots for the deck and one for the mixer.
TEST(UnitNamesTest, SlotsAndModelNames)
{
    EXPECT_EQ(slotsPerModel(kModelDeck), 2);
    EXPECT_EQ(slotsPerModel(kModelMixer), 1);
    // Values on both sides of the valid range are tried. ADD_FAILURE is reached only when the call
    // returns, so a missing exception fails the test too.
    for (int model : {-1, 2, 3}) {
        try {
            slotsPerModel(model);
            ADD_FAILURE() << model;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), "unknown type: " + std::to_string(model));
        }
    }
    EXPECT_STREQ(unitModelName(kModelDeck).c_str(), "VNX.7d");
    EXPECT_STREQ(unitModelName(kModelMixer).c_str(), "VNX.7m");
    // An unknown model gives a text here, while slotsPerModel throws for it.
    EXPECT_STREQ(unitModelName(3).c_str(), "Unknown");
}

TEST(UnitNamesTest, ImageNames)
{
    const struct {
        int model, slot;
        bool exists;
        // The slot appears in deck names only. For unknown model 3 the model part drops out and
        // slot 2 remains, giving "2Exists.png".
        const char* name;
    } cases[] = {{0, 0, true, "VNX7D0Exists.png"},  {0, 0, false, "VNX7D0NotExists.png"},
                 {0, 1, true, "VNX7D1Exists.png"},  {1, 0, true, "VNX7MExists.png"},
                 {1, 0, false, "VNX7MNotExists.png"}, {3, 2, true, "2Exists.png"}};
    for (const auto& c : cases)
        EXPECT_STREQ(unitImageName(c.model, c.slot, c.exists).c_str(), c.name);
}

TEST(UnitNamesTest, AliasNames)
{
    const struct {
        int model, slot;
        bool input;
        // Slots count from zero but are shown from one, so slot 1 reads "VNX.7d 2". Slot -1 leaves
        // the number out, and unknown model 2 gives an empty name.
        const char* name;
    } cases[] = {{0, -1, true, "From VNX.7d"}, {0, -1, false, "To VNX.7d"}, {0, 0, true, "From VNX.7d 1"},
                 {0, 1, false, "To VNX.7d 2"}, {1, 0, false, "To VNX.7m 1"}, {1, -1, true, "From VNX.7m"},
                 {2, 0, true, ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(unitAliasName(c.model, c.slot, c.input).c_str(), c.name);
}

} // namespace
