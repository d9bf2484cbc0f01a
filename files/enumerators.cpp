/*
 * Works out what a container holds and reports it to an observer, with the identifiers last
 * reported for each container kept in the group settings. A catalog-backed enumeration is posted
 * to the executor, asks the core for a listing or for changes, passes the result to the observer
 * piece by piece, and has the core record it between the will-finish and the finishing call. The
 * empty enumerator answers at once on the calling thread and records nothing.
 */
#include "files/enumerators.h"

#include <algorithm>

#include "files/provider_core.h"

namespace velk::files {

namespace {

std::string knownKey(std::string_view container) {
    return std::string(settings_keys::fileProviderKnownPrefix).append(container);
}

}  // namespace

std::vector<Item> itemsInContainer(std::string_view container, const VelkCatalog& catalog) {
    std::vector<Item> items;
    if (container == containers::root) {
        items.insert(items.end(), catalog.folders.begin(), catalog.folders.end());
    } else if (container == containers::workingSet) {
        items.reserve(catalog.folders.size() + catalog.files.size());
        items.insert(items.end(), catalog.folders.begin(), catalog.folders.end());
        items.insert(items.end(), catalog.files.begin(), catalog.files.end());
    } else {
        // Any other name is compared whole with each file's parent identifier, so an unknown
        // container gives an empty list, not an error.
        for (const VelkFile& file : catalog.files)
            if (file.parentItemIdentifier == container) items.emplace_back(file);
    }
    return items;
}

SyncAnchor currentAnchor(const Clock& clock) {
    // The cast cuts off the fraction: 1.2349 seconds after the epoch becomes 1234, and the anchor
    // is "1234".
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch());
    return std::to_string(milliseconds.count());
}

std::vector<std::string> knownIdentifiers(const ContractPorts& ports, std::string_view container) {
    auto settings = contract::groupSettings(ports);
    // Without group settings the result looks the same as for a container that was never recorded.
    if (!settings) return {};
    return settings->stringArrayForKey(knownKey(container)).value_or(std::vector<std::string>{});
}

void saveKnownIdentifiers(const ContractPorts& ports, std::string_view container, const TextList& identifiers) {
    auto settings = contract::groupSettings(ports);
    if (!settings) return;
    // A large container lists the same identifiers at every enumeration: the suite compares
    // them with what it holds and rewrites the list only when it differs.
    settings->setStringArray(knownKey(container), identifiers);
}

VelkEnumerator::VelkEnumerator(std::string container, EnumeratorContext context)
    : container_(std::move(container)), context_(std::move(context)) {}

void VelkEnumerator::enumerateItems(std::shared_ptr<EnumerationObserver> observer, std::optional<Page>) {
    // The task holds what it uses by value or shared ownership, never the enumerator itself.
    context_.executor->post([container = container_, core = context_.core, observer = std::move(observer)] {
        auto listed = core->listing(container);
        // An error leaves before recordReported is reached, so this run records nothing for the
        // container.
        if (auto* error = std::get_if<ProviderError>(&listed)) {
            observer->finishEnumeratingWithError(std::move(*error));
            return;
        }
        Listing& listing = std::get<Listing>(listed);
        observer->didEnumerateItems(std::move(listing.items));
        // The page is only lent here and is moved in the finishing call, because both calls must
        // carry the same value.
        observer->willFinishEnumerating(listing.nextPage);
        core->recordReported(container, listing);
        observer->finishEnumeratingUpToPage(std::move(listing.nextPage));
    });
}

void VelkEnumerator::enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor) {
    context_.executor->post([container = container_, core = context_.core, observer = std::move(observer)] {
        auto asked = core->changes(container);
        if (auto* error = std::get_if<ProviderError>(&asked)) {
            observer->finishEnumeratingWithError(std::move(*error));
            return;
        }
        Changes& changes = std::get<Changes>(asked);
        // Deletions are announced only when there are some, while didUpdateItems is called even
        // with an empty list.
        if (!changes.deleted.empty()) observer->didDeleteItemsWithIdentifiers(std::move(changes.deleted));
        observer->didUpdateItems(std::move(changes.updated));
        observer->willFinishEnumeratingChanges(changes.anchor, changes.moreComing);
        core->recordReported(container, changes);
        observer->finishEnumeratingChangesUpToSyncAnchor(std::move(changes.anchor), changes.moreComing);
    });
}

void VelkEnumerator::currentSyncAnchor(const std::function<void(SyncAnchor)>& completion) {
    // Unlike the enumerations, this asks the core on the calling thread, without going through the
    // executor.
    completion(context_.core->anchor(container_));
}

void EmptyEnumerator::enumerateItems(std::shared_ptr<EnumerationObserver> observer, std::optional<Page>) {
    // No will-finish call is made, so an observer that collects must give its answer from this
    // one.
    observer->finishEnumeratingUpToPage(std::nullopt);
}

void EmptyEnumerator::enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor given) {
    // The caller's own anchor is handed back, with nothing more to come.
    observer->finishEnumeratingChangesUpToSyncAnchor(std::move(given), false);
}

void EmptyEnumerator::currentSyncAnchor(const std::function<void(SyncAnchor)>& completion) {
    completion(SyncAnchor(anchor));
}

}  // namespace velk::files
