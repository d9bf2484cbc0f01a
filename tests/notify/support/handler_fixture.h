#pragma once

#include <gtest/gtest.h>

#include "tests/notify/support/notify_harness.h"
#include "tests/support/loopback_server.h"

namespace velk::testing {

// A loopback service that the harness is pointed at; each test sets the answers it needs.
class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        harness.setBase(server.baseURL());
    }
    void answer(const std::string& path, int status, std::string body) {
        server.respond(path, CannedResponse(status, std::move(body)));
    }
    LoopbackServer server;
    NotifyHarness harness;
};

}  // namespace velk::testing
