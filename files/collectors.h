#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "files/enumerators.h"
#include "files/provider_core.h"

// Observers that gather what an enumerator reports into one answer, for a host that
// answers in one message. `done` is called once, on the enumerating thread: as soon as
// everything is reported, before the enumerator records it (or at the finishing call, for an
// enumerator that records nothing). `finished`, when given, is called once after that, at the
// finishing call: the record is then made, and a host may end.
namespace velk::files {

class ListingCollector final : public EnumerationObserver {
public:
    using Done = std::function<void(std::variant<Listing, ProviderError>)>;
    explicit ListingCollector(Done done, std::function<void()> finished = {})
        : done_(std::move(done)), finished_(std::move(finished)) {}

    void didEnumerateItems(std::vector<Item> items) override;
    void willFinishEnumerating(const std::optional<Page>& nextPage) override;
    void finishEnumeratingUpToPage(std::optional<Page> nextPage) override;
    void finishEnumeratingWithError(ProviderError error) override;

private:
    Done done_;
    std::function<void()> finished_;
    Listing listing_;
    bool answered_ = false;
};

class ChangesCollector final : public ChangeObserver {
public:
    using Done = std::function<void(std::variant<Changes, ProviderError>)>;
    explicit ChangesCollector(Done done, std::function<void()> finished = {})
        : done_(std::move(done)), finished_(std::move(finished)) {}

    void didDeleteItemsWithIdentifiers(std::vector<std::string> identifiers) override;
    void didUpdateItems(std::vector<Item> items) override;
    void willFinishEnumeratingChanges(const SyncAnchor& anchor, bool moreComing) override;
    void finishEnumeratingChangesUpToSyncAnchor(SyncAnchor anchor, bool moreComing) override;
    void finishEnumeratingWithError(ProviderError error) override;

private:
    Done done_;
    std::function<void()> finished_;
    Changes changes_;
    bool answered_ = false;
};

}  // namespace velk::files
