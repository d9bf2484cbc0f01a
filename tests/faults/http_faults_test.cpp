#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/linux/curl_http_client.h"
#include "common/linux/linux_file_system.h"
#include "files/provider_api.h"
#include "notify/notification_service.h"
#include "tests/notify/support/notify_harness.h"
#include "tests/support/fake_platform.h"
#include "tests/support/loopback_server.h"
#include "tests/support/short_idle_http_client.h"

namespace velk {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeContract;
using testing::FakeLanguages;
using testing::RawConnection;
using testing::RawLoopbackServer;
using testing::ShortIdleHttpClient;
using testing::TemporaryFolder;

struct Fault {
    const char* name;
    RawLoopbackServer::Script script;
    // The bytes on the wire are a whole HTTP response (only its content is cut short), so
    // nothing below the content's own format can tell it from a sound answer.
    bool wholeResponse = false;
};

std::string head(std::string_view contentType, std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(contentType) +
           "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

// Each fault answers every request the same way, whatever the path. `body` is what a sound
// answer would start with; no fault lets a complete answer through.
std::vector<Fault> faults(std::string contentType, std::string body) {
    const std::string half = body.substr(0, body.size() / 2);
    return {
        {"ResetMidBody",
         [=](RawConnection& c) {
             c.readRequestHead();
             c.send(head(contentType, body.size()) + half);
             c.reset();
         }},
        {"TruncatedAnswer",
         [=](RawConnection& c) {
             c.readRequestHead();
             c.send(head(contentType, half.size()) + half);
         },
         true},
        {"StallAfterHeaders",
         [=](RawConnection& c) {
             c.readRequestHead();
             c.send(head(contentType, body.size()));
             c.waitFor(30s);
         }},
        {"ShorterThanAnnounced",
         [=](RawConnection& c) {
             c.readRequestHead();
             c.send(head(contentType, body.size() + 100) + body);
         }},
        {"RedirectLoop",
         [](RawConnection& c) {
             c.readRequestHead();
             c.send("HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
         }},
        {"AcceptedNeverAnswered",
         [](RawConnection& c) { c.waitFor(30s); }},
    };
}

// --- The notification extension: every fault delivers the notification as it arrived. ---

struct Payload {
    const char* name;
    std::string userInfo;
    std::string contentType;
    std::string soundAnswer;
};

TEST(NotificationUnderServiceFaults, EachFaultDeliversTheNotificationAsItArrived) {
    const std::vector<Payload> payloads = {
        {"CardApproval", R"({"velk":{"kind":"last_step","card":"approve_card","matter_id":"matter-42"}})",
         "application/json", R"({"matter":{"title":"Rent","amount":1200,"currency":"EUR","merchant":"Home"}})"},
        {"TurnReply", R"({"velk":{"kind":"done","run_id":"run-1"}})", "text/event-stream",
         // The last line has no break: it counts only if the body really ends.
         "event: text\ndata: {\"delta\":\"Here is the whole answer you asked for.\"}"},
    };
    for (const Payload& payload : payloads) {
        for (const Fault& fault : faults(payload.contentType, payload.soundAnswer)) {
            SCOPED_TRACE(std::string(payload.name) + " / " + fault.name);
            RawLoopbackServer server(fault.script);
            testing::NotifyHarness harness;
            harness.setBase(server.baseURL());
            ShortIdleHttpClient http;
            notify::NotifyEnvironment environment = harness.environment();
            notify::NotifyEnvironment shortIdle{environment.contract, http, environment.texts,
                                                environment.communications, environment.tasks,
                                                environment.currencyLocale};

            const notify::NotificationContent arrived =
                testing::makeContent(payload.userInfo, "Waiting for Velk", "Something arrived");
            std::vector<notify::NotificationContent> delivered;
            auto service = notify::NotificationService::create(shortIdle);
            service->didReceiveNotificationRequest(
                arrived, [&](const notify::NotificationContent& out) { delivered.push_back(out); });
            harness.tasks.runAll();

            ASSERT_EQ(delivered.size(), 1u);
            EXPECT_EQ(delivered[0].title, arrived.title);
            EXPECT_EQ(delivered[0].body, arrived.body);
            EXPECT_FALSE(delivered[0].communication.has_value());
            EXPECT_GE(server.connections(), 1);
        }
    }
}

// --- The file provider: every fault is a failed fetch that leaves nothing behind. ---

class ProviderUnderFaults {
public:
    explicit ProviderUnderFaults(const std::string& base) : files_(scratch_.path()) {
        contract.secrets.setToken("faults-token");
        contract.setBase(base);
        languages.list = {"en"};
    }
    files::ProviderPorts ports() { return files::ProviderPorts{contract.ports(), http_, files_, languages, clock}; }
    // Every regular file under the process's temporary directory.
    std::vector<std::filesystem::path> leftovers() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch_.path()))
            if (!entry.is_directory()) found.push_back(entry.path());
        return found;
    }

    FakeContract contract;
    FakeLanguages languages;
    FakeClock clock;

private:
    TemporaryFolder scratch_;
    ShortIdleHttpClient http_;
    LinuxFileSystem files_;
};

TEST(FileProviderUnderServiceFaults, TheCatalogIsMissingAfterEachFault) {
    for (const Fault& fault : faults("application/json", R"({"files":[{"file_id":"f1","name":"Plan","ext":"md"}]})")) {
        SCOPED_TRACE(fault.name);
        RawLoopbackServer server(fault.script);
        ProviderUnderFaults provider(server.baseURL());
        files::ProviderAPI api(provider.ports());
        EXPECT_EQ(api.catalog(), nullptr);
    }
}

TEST(FileProviderUnderServiceFaults, ADownloadFailsWithoutAPartialFile) {
    const std::string content(64 * 1024, 'x');
    for (const Fault& fault : faults("application/octet-stream", content)) {
        // File content has no format to check; a whole response is a whole file.
        if (fault.wholeResponse) continue;
        SCOPED_TRACE(fault.name);
        RawLoopbackServer server(fault.script);
        ProviderUnderFaults provider(server.baseURL());
        files::ProviderAPI api(provider.ports());
        EXPECT_EQ(api.download("f1", "plan.md"), std::nullopt);
        EXPECT_EQ(provider.leftovers(), std::vector<std::filesystem::path>{});
    }
}

// A body longer than its Content-Length ends where the length says; the rest of the bytes
// on the connection are never taken for content.
TEST(FileProviderUnderServiceFaults, ABodyLongerThanAnnouncedIsCutAtTheAnnouncedLength) {
    RawLoopbackServer server([](RawConnection& c) {
        c.readRequestHead();
        c.send(head("application/octet-stream", 5) + "hello and some bytes that are not the file");
    });
    ProviderUnderFaults provider(server.baseURL());
    files::ProviderAPI api(provider.ports());
    auto path = api.download("f1", "greeting.txt");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(std::filesystem::file_size(*path), 5u);
}

}  // namespace
}  // namespace velk
