#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/notify/support/notify_harness.h"
#include "tests/support/memory_http_client.h"

namespace velk::testing {

// One row of a handler's table: what the service answers, and what the handler makes of it.
template <typename Expected>
struct AnsweredCase {
    const char* name;
    int status;
    std::string body;
    Expected expected;
};

// The service answering from memory; each test sets the answers it needs. What the handlers
// make of real HTTP (slow, broken or huge answers) is tested end to end against loopback.
class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override { harness.setBase("https://velk.test"); }
    void answer(const std::string& path, int status, std::string body) {
        service.respond(path, MemoryHttpClient::Answer(status, std::move(body)));
    }
    MemoryHttpClient service;
    NotifyHarness harness{service};
};

}  // namespace velk::testing
