/*
 * Gathers the batches an enumerator reports into one Listing or Changes and hands it over through
 * done_. The answer goes out at the will-finish call if the enumerator makes one, otherwise at the
 * finishing call; answered_ carries that decision between the two. finished_ runs last, after
 * done_, on success and on error alike.
 */
#include "files/collectors.h"

#include <iterator>
#include <utility>

namespace velk::files {

namespace {

// Moves `more` to the end of `into`; a first batch is taken over whole.
template <typename T>
void append(std::vector<T>& into, std::vector<T> more) {
    if (into.empty()) into = std::move(more);
    else into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

void ListingCollector::didEnumerateItems(std::vector<Item> items) { append(listing_.items, std::move(items)); }

void ListingCollector::willFinishEnumerating(const std::optional<Page>& nextPage) {
    listing_.nextPage = nextPage;
    answered_ = true;
    done_(std::move(listing_));
}

void ListingCollector::finishEnumeratingUpToPage(std::optional<Page> nextPage) {
    // The exchange reads the old flag and sets it in one step: false means no will-finish call
    // came, as with EmptyEnumerator, so the answer is given here.
    if (!std::exchange(answered_, true)) {
        listing_.nextPage = std::move(nextPage);
        done_(std::move(listing_));
    }
    if (finished_) finished_();
}

void ListingCollector::finishEnumeratingWithError(ProviderError error) {
    done_(std::move(error));
    if (finished_) finished_();
}

void ChangesCollector::didDeleteItemsWithIdentifiers(std::vector<std::string> identifiers) {
    append(changes_.deleted, std::move(identifiers));
}

void ChangesCollector::didUpdateItems(std::vector<Item> items) { append(changes_.updated, std::move(items)); }

void ChangesCollector::willFinishEnumeratingChanges(const SyncAnchor& anchor, bool moreComing) {
    changes_.anchor = anchor;
    changes_.moreComing = moreComing;
    answered_ = true;
    // The gathered changes are moved out, so no batch may arrive after this call.
    done_(std::move(changes_));
}

void ChangesCollector::finishEnumeratingChangesUpToSyncAnchor(SyncAnchor anchor, bool moreComing) {
    if (!std::exchange(answered_, true)) {
        changes_.anchor = std::move(anchor);
        changes_.moreComing = moreComing;
        done_(std::move(changes_));
    }
    if (finished_) finished_();
}

void ChangesCollector::finishEnumeratingWithError(ProviderError error) {
    // answered_ is not consulted here: an enumerator must report an error instead of a result, not
    // after one.
    done_(std::move(error));
    if (finished_) finished_();
}

}  // namespace velk::files
