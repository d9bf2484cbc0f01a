/*
 * Holds in-memory doubles for the ports a share request talks to: the attachment, the application
 * launcher, the request context and the sheet. A test fills the public fields with what a double
 * should deliver, hands it to the code under test and then reads the recorded calls. Three small
 * functions build a FakeItemProvider for the common cases of text, a link and a file. Nothing here
 * is locked, so records made on another thread may be read only once that work has finished.
 */
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "share/port/app_launcher.h"
#include "share/port/extension_context.h"
#include "share/port/item_provider.h"
#include "share/port/sheet_host.h"
#include "tests/support/fake_platform.h"

// Doubles for the platform pieces of a share request that cannot run here. Each records
// what it was asked.
namespace velk::share::testing {

// The doubles and helpers every suite shares, beside the share's own.
using namespace velk::testing;

// A sharing application's attachment: delivers what it is given and notes every request.
class FakeItemProvider final : public ItemProvider {
public:
    // Kept in the order given, which matters to a loader that picks the first suitable type.
    std::vector<std::string> types;
    // Independent of types: a provider can announce a link and still have an empty url, and the
    // request is noted all the same.
    std::optional<std::string> url;
    std::optional<std::string> text;
    std::optional<std::string> name;
    // The file delivered for a type; a type without an entry delivers nothing.
    std::map<std::string, std::filesystem::path> files;
    // "url", "text" and "file:" + type, in order, and the thread they came from.
    std::vector<std::string> requests;
    // Holds the thread of the latest request; before the first one it equals no running thread's
    // id.
    std::thread::id requestThread;

    std::vector<std::string> registeredTypeIdentifiers() const override { return types; }
    std::optional<std::string> suggestedName() const override { return name; }
    std::optional<std::string> loadURL() override {
        requests.push_back("url");
        requestThread = std::this_thread::get_id();
        return url;
    }
    std::optional<std::string> loadText() override {
        requests.push_back("text");
        requestThread = std::this_thread::get_id();
        return text;
    }
    void loadFileRepresentation(
        std::string_view type, const std::function<void(const std::optional<std::filesystem::path>&)>& completion) override {
        // Noted before the lookup, so a request that delivers nothing is recorded too.
        requests.push_back("file:" + std::string(type));
        requestThread = std::this_thread::get_id();
        auto found = files.find(std::string(type));
        // The completion runs once, on the caller's thread and before this function returns. The
        // path is passed on as the test set it, without a check that the file exists.
        completion(found == files.end() ? std::nullopt : std::optional(found->second));
    }
};

inline std::shared_ptr<FakeItemProvider> textProvider(std::string text) {
    auto provider = std::make_shared<FakeItemProvider>();
    provider->types = {"public.plain-text"};
    provider->text = std::move(text);
    return provider;
}

inline std::shared_ptr<FakeItemProvider> linkProvider(std::string url) {
    auto provider = std::make_shared<FakeItemProvider>();
    provider->types = {"public.url"};
    provider->url = std::move(url);
    return provider;
}

// Offers one file under two types, as a file URL first and then as its own type, so a request for
// either one delivers it.
inline std::shared_ptr<FakeItemProvider> fileProvider(const std::filesystem::path& file, std::string type) {
    auto provider = std::make_shared<FakeItemProvider>();
    provider->types = {"public.file-url", type};
    provider->files["public.file-url"] = file;
    provider->files[type] = file;
    return provider;
}

class RecordingLauncher final : public AppLauncher {
public:
    bool installed = true;
    std::vector<std::string> lookedUp;
    int opened = 0;

    std::optional<ApplicationLocation> applicationFor(std::string_view bundleIdentifier) override {
        // Noted before the installed check, so failed lookups are listed as well.
        lookedUp.emplace_back(bundleIdentifier);
        if (!installed) return std::nullopt;
        // The location merely repeats the identifier, which is enough because open ignores it.
        return ApplicationLocation{std::string(bundleIdentifier)};
    }
    void open(const ApplicationLocation&) override { ++opened; }
};

class RecordingContext final : public ExtensionContext {
public:
    std::vector<std::optional<ExtensionItem>> items;
    int completed = 0;
    std::vector<ShareError> cancelled;

    // Returns a copy, so the caller cannot change the list the test set up.
    std::vector<std::optional<ExtensionItem>> inputItems() override { return items; }
    void completeRequest() override { ++completed; }
    void cancelRequest(const ShareError& error) override { cancelled.push_back(error); }
    // True from the first completion or cancellation on. It does not show a request that ended
    // twice; compare completed and cancelled for that.
    bool ended() const { return completed + static_cast<int>(cancelled.size()) > 0; }
};

class RecordingSheet final : public SheetHost {
public:
    std::optional<ContentSize> size;
    // Keeps the latest size and ignores the model; size stays empty until something is hosted.
    void host(ShareModel&, const ContentSize& hosted) override { size = hosted; }
};

}  // namespace velk::share::testing
