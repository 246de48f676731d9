#pragma once

#include "tests/platform/host/JackTestServer.h"

#include <gtest/gtest.h>

namespace JackTesting {

// Tests that need the server: skipped with the reason only where jackd is
// not installed.
class JackServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        JackTestServer& server = JackTestServer::shared();
        if (!server.installed())
            GTEST_SKIP() << JackTestServer::kMissing;
        ASSERT_NE(server.library(), nullptr) << server.failure();
        ASSERT_TRUE(server.running()) << server.failure();
    }

    static const Platform::JackLibrary& jack() { return *JackTestServer::shared().library(); }
};

} // namespace JackTesting
