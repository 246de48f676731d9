/*
 * Checks that embedded files are found by folder and name, loaded into a data record and released
 * again. A lookup that finds nothing gives null, and loading from null has to fail.
 */
#include "foundation/Resources.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ResourcesTest, FindsEmbeddedFileByUpperCasedFolderAndName)
{
    const Tr::EmbeddedResource* res = Tr::findResource("TEST", "HELLO");
    ASSERT_NE(nullptr, res);
    Tr::ResourceData data;
    ASSERT_TRUE(Tr::loadResourceData(res, data));
    EXPECT_EQ(res, data.handle);
    EXPECT_EQ("Hello from the resource table.\n",
              std::string(reinterpret_cast<const char*>(data.data), data.size));
    Tr::freeResourceData(data);
    EXPECT_EQ(nullptr, data.handle);
    EXPECT_EQ(nullptr, data.data);
    EXPECT_EQ(0u, data.size);
}

TEST(ResourcesTest, LookupIgnoresCase)
{
    EXPECT_EQ(Tr::findResource("TEST", "HELLO"), Tr::findResource("test", "Hello"));
}

TEST(ResourcesTest, MissingResourceOrBadInput)
{
    EXPECT_EQ(nullptr, Tr::findResource("TEST", "HELLO2"));
    EXPECT_EQ(nullptr, Tr::findResource("PNG", "HELLO"));
    EXPECT_EQ(nullptr, Tr::findResource(nullptr, "HELLO"));
    EXPECT_EQ(nullptr, Tr::findResource("TEST", nullptr));

    // The size starts at 5 so that a failed load is seen to reset the record; with a fresh record,
    // a load that left it alone would pass too.
    Tr::ResourceData data;
    data.size = 5;
    EXPECT_FALSE(Tr::loadResourceData(nullptr, data));
    EXPECT_EQ(nullptr, data.data);
    EXPECT_EQ(0u, data.size);
    Tr::freeResourceData(data);  // an empty record is fine
}

} // namespace
