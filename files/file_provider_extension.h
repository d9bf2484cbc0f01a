#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/thread_pool.h"
#include "files/enumerators.h"
#include "files/local_metadata.h"
#include "files/progress.h"
#include "files/provider_api.h"
#include "files/provider_core.h"
#include "files/provider_error.h"

namespace velk::files {

// The file-provider domain the extension is made for; kept, never consulted.
struct ProviderDomain {
    std::string identifier;
    std::string displayName;
    bool operator==(const ProviderDomain&) const = default;
};

// An answer item of a change: the catalog's item, or the one the caller handed in.
using ChangedItem = std::variant<Item, HandedInItem>;

// The provider's operations with completion handlers, as the JSON-lines host calls them:
// a thin asynchronous layer over ProviderCore. It is read-only towards the service:
// creation and deletion are refused, content and name changes are answered with the
// service's current item, and only last-used dates and tags change, locally. Each call
// returns at once; what needs the service runs as a task on the extension's own workers
// (downloads on workers of their own), and every completion handler is called exactly once.
class FileProviderExtension {
public:
    using ItemCompletion = std::function<void(std::optional<Item>, std::optional<ProviderError>)>;
    using FetchCompletion = std::function<void(std::optional<std::filesystem::path>, std::optional<Item>,
                                               std::optional<ProviderError>)>;
    using CreateCompletion = std::function<void(std::optional<Item>, ItemFields, bool shouldFetchContent,
                                                std::optional<ProviderError>)>;
    using ModifyCompletion = std::function<void(std::optional<ChangedItem>, ItemFields pendingFields,
                                                bool shouldFetchContent, std::optional<ProviderError>)>;
    using DeleteCompletion = std::function<void(std::optional<ProviderError>)>;

    FileProviderExtension(ProviderDomain domain, ProviderPorts ports);
    // Waits for the tasks already started; they still call their completion handlers.
    ~FileProviderExtension();
    FileProviderExtension(const FileProviderExtension&) = delete;
    FileProviderExtension& operator=(const FileProviderExtension&) = delete;

    void invalidate() {}

    std::shared_ptr<Progress> itemForIdentifier(const std::string& identifier, ItemCompletion completion);
    // The requested version is not consulted.
    std::shared_ptr<Progress> fetchContents(const std::string& identifier, FetchCompletion completion);
    std::shared_ptr<Progress> createItem(CreateCompletion completion);
    std::shared_ptr<Progress> modifyItem(const HandedInItem& item, ItemFields changedFields, ModifyCompletion completion);
    std::shared_ptr<Progress> deleteItem(const std::string& identifier, DeleteCompletion completion);
    // An enumerator for the root, the working set, the trash or a "folder:" container;
    // the no-such-item error for anything else.
    std::variant<std::shared_ptr<Enumerator>, ProviderError> enumerator(const std::string& container);

    const ProviderDomain& domain() const { return domain_; }
    // The catalog client, for a host that reports how the service answers.
    ProviderAPI& api() { return core_->api(); }
    const LocalMetadata& localMetadata() const { return core_->localMetadata(); }

private:
    ProviderDomain domain_;
    std::shared_ptr<ProviderCore> core_;
    // Last, so that they are destroyed first: their workers finish before anything they use goes.
    std::shared_ptr<ThreadPool> executor_;   // look-ups, enumerations, changes
    std::shared_ptr<ThreadPool> downloads_;  // content fetches
};

}  // namespace velk::files
