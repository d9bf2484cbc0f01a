/*
 * Turns the extension's callback operations into calls that block until the answer is there. Each
 * wait rests on a promise that the completion callback fulfils and whose future the calling thread
 * holds. Listings and changes arrive in several rounds, each with an observer of its own, and are
 * joined into one result; an error in a round discards what earlier rounds gathered. The waits
 * have no time limit, so a completion that never comes holds the calling thread for good.
 */
#include "files/fuse/extension_calls.h"

#include <future>
#include <memory>

namespace velk::files::fuse {

namespace {

// Gathers one page of a listing. A promise can be fulfilled only once, so an observer serves a
// single enumerateItems() call. The items and next page are read without a lock, which holds only
// if the reader waits on finished() first.
class ListingObserver final : public EnumerationObserver {
public:
    void didEnumerateItems(std::vector<Item> items) override {
        items_.insert(items_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }
    void finishEnumeratingUpToPage(std::optional<Page> nextPage) override {
        // Stored before the promise is fulfilled, since the waiting thread reads it as soon as it
        // wakes.
        next_ = std::move(nextPage);
        done_.set_value(std::nullopt);
    }
    void finishEnumeratingWithError(ProviderError error) override { done_.set_value(std::move(error)); }

    std::future<std::optional<ProviderError>> finished() { return done_.get_future(); }
    std::vector<Item> takeItems() { return std::move(items_); }
    const std::optional<Page>& nextPage() const { return next_; }

private:
    std::vector<Item> items_;
    std::optional<Page> next_;
    std::promise<std::optional<ProviderError>> done_;
};

// The counterpart of ListingObserver for one batch of changes, with the same rules: one use, and
// results read only after finished() is ready.
class ChangeCollector final : public ChangeObserver {
public:
    void didDeleteItemsWithIdentifiers(std::vector<std::string> identifiers) override {
        changes_.deleted.insert(changes_.deleted.end(), identifiers.begin(), identifiers.end());
    }
    void didUpdateItems(std::vector<Item> items) override {
        changes_.updated.insert(changes_.updated.end(), std::make_move_iterator(items.begin()),
                                std::make_move_iterator(items.end()));
    }
    void finishEnumeratingChangesUpToSyncAnchor(SyncAnchor anchor, bool moreComing) override {
        // The anchor and the flag must be in place before the promise wakes the reader.
        changes_.anchor = std::move(anchor);
        moreComing_ = moreComing;
        done_.set_value(std::nullopt);
    }
    void finishEnumeratingWithError(ProviderError error) override { done_.set_value(std::move(error)); }

    std::future<std::optional<ProviderError>> finished() { return done_.get_future(); }
    Changes& changes() { return changes_; }
    bool moreComing() const { return moreComing_; }

private:
    Changes changes_;
    bool moreComing_ = false;
    std::promise<std::optional<ProviderError>> done_;
};

}  // namespace

std::variant<Listing, ProviderError> enumerateAll(FileProviderExtension& extension, const std::string& container) {
    auto made = extension.enumerator(container);
    if (auto* error = std::get_if<ProviderError>(&made)) return *error;
    auto& enumerator = std::get<std::shared_ptr<Enumerator>>(made);

    // The anchor is taken before listing, so a change made during the listing is asked for again.
    Listing listing;
    enumerator->currentSyncAnchor([&](SyncAnchor anchor) { listing.anchor = std::move(anchor); });
    // An empty page asks for the start of the listing; afterwards it holds where the last round
    // stopped, and empty again ends the loop.
    std::optional<Page> page;
    do {
        auto observer = std::make_shared<ListingObserver>();
        auto finished = observer->finished();
        enumerator->enumerateItems(observer, page);
        if (auto error = finished.get()) return *error;
        auto items = observer->takeItems();
        listing.items.insert(listing.items.end(), std::make_move_iterator(items.begin()),
                             std::make_move_iterator(items.end()));
        page = observer->nextPage();
    } while (page);
    return listing;
}

std::variant<Changes, ProviderError> changesSince(FileProviderExtension& extension, const std::string& container,
                                                  const SyncAnchor& anchor) {
    auto made = extension.enumerator(container);
    if (auto* error = std::get_if<ProviderError>(&made)) return *error;
    auto& enumerator = std::get<std::shared_ptr<Enumerator>>(made);

    Changes all;
    all.anchor = anchor;
    bool moreComing = true;
    while (moreComing) {
        auto observer = std::make_shared<ChangeCollector>();
        auto finished = observer->finished();
        // Each round asks from where the last one ended: starting at A, a batch that ends at B
        // with more coming leads to a request from B, and the anchor returned is that of the final
        // batch.
        enumerator->enumerateChanges(observer, all.anchor);
        if (auto error = finished.get()) return *error;
        Changes& batch = observer->changes();
        // Batches are joined in order within each list, but the order between deletions and
        // updates is lost: an item deleted in one batch and updated in a later one stands in both.
        all.deleted.insert(all.deleted.end(), batch.deleted.begin(), batch.deleted.end());
        all.updated.insert(all.updated.end(), batch.updated.begin(), batch.updated.end());
        all.anchor = batch.anchor;
        moreComing = observer->moreComing();
    }
    return all;
}

std::variant<Fetched, ProviderError> fetchContents(FileProviderExtension& extension, const std::string& identifier) {
    std::promise<std::variant<Fetched, ProviderError>> done;
    auto result = done.get_future();
    // The handler refers to the promise on this stack, so the function must not return before it
    // has answered.
    extension.fetchContents(identifier, [&done](std::optional<std::filesystem::path> file, std::optional<Item> item,
                                                std::optional<ProviderError> error) {
        // Success needs both the file and its item. With either missing, the reported error is
        // passed on, or serverUnreachable when none was given.
        if (file && item) done.set_value(Fetched{std::move(*file), std::move(*item)});
        else done.set_value(error.value_or(provider_errors::serverUnreachable()));
    });
    return result.get();
}

std::optional<ProviderError> modifyLocal(FileProviderExtension& extension, const HandedInItem& item,
                                         ItemFields changedFields) {
    std::promise<std::optional<ProviderError>> done;
    auto result = done.get_future();
    extension.modifyItem(item, changedFields,
                         [&done](std::optional<ChangedItem>, ItemFields, bool, std::optional<ProviderError> error) {
                             // Only the error is kept of what the handler receives; an empty
                             // result means that none was reported.
                             done.set_value(std::move(error));
                         });
    return result.get();
}

}  // namespace velk::files::fuse
