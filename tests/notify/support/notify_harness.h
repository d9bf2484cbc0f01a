#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/linux/curl_http_client.h"
#include "notify/localized_texts.h"
#include "notify/notification_service.h"
#include "notify/service_client.h"
#include "tests/support/fake_platform.h"

// Doubles of the extension's own ports and a harness that runs one notification request.
namespace velk::testing {

// Keeps started tasks until the test runs them, so that a test decides what comes first.
class ManualExecutor final : public Executor {
public:
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // Runs the waiting tasks on the calling thread; returns how many ran.
    int runAll() {
        int ran = 0;
        while (true) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return ran;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
            ++ran;
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

// Records what it was handed; `refuse` stands for a platform that will not update content.
class RecordingCommunications final : public notify::CommunicationNotifications {
public:
    bool refuse = false;
    std::vector<notify::Interaction> donated;

    void donate(const notify::Interaction& interaction) override {
        std::lock_guard lock(mutex_);
        donated.push_back(interaction);
    }
    std::optional<notify::NotificationContent> contentByUpdating(const notify::NotificationContent& content,
                                                                 const notify::Interaction& interaction) override;

private:
    std::mutex mutex_;
};

// A content as the host builds it from a payload.
notify::NotificationContent makeContent(std::string userInfo, std::string title = "", std::string body = "",
                                        std::string category = "", std::string subtitle = "");

// Everything one notification request needs, with a session token, an empty container and
// the real curl client (or the HTTP client handed in); `setBase` points it at the service.
struct NotifyHarness {
    FakeContract contract;
    CurlHttpClient curl;
    HttpClient& http = curl;
    FakeLanguages languages;
    notify::LocalizedTexts texts{VELK_NOTIFY_TEXTS_DIR, languages};
    RecordingCommunications communications;
    ManualExecutor tasks;
    std::string currencyLocale = "en_US";

    NotifyHarness() { contract.secrets.setToken("test-token"); }
    explicit NotifyHarness(HttpClient& client) : http(client) { contract.secrets.setToken("test-token"); }
    void setBase(std::string base) { contract.setBase(std::move(base)); }

    notify::NotifyEnvironment environment() {
        return notify::NotifyEnvironment{.contract = contract.ports(),
                                         .http = http,
                                         .texts = texts,
                                         .communications = communications,
                                         .tasks = tasks,
                                         .currencyLocale = currencyLocale};
    }
    notify::ServiceClient client() { return notify::ServiceClient(contract.ports(), http); }

    // Intake, then the task to its end; what the content handler got, once per call.
    std::vector<notify::NotificationContent> deliver(const notify::NotificationContent& content);
    // The same for a request whose handler is expected exactly once.
    notify::NotificationContent deliverOnce(const notify::NotificationContent& content);
};

}  // namespace velk::testing
