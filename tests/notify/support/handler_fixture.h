#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/notify/support/notify_harness.h"
#include "tests/support/loopback_server.h"

namespace velk::testing {

// One row of a handler's table: what the service answers, and what the handler makes of it.
template <typename Expected>
struct AnsweredCase {
    const char* name;
    int status;
    std::string body;
    Expected expected;
};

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
