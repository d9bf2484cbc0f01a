/*
 * Answers questions about items, contents, listings and changes by asking the API client for a
 * catalog and searching it, with failures returned as values. The root, the trash and malformed
 * container names are settled by identifier where a call allows it. A listing or change answer
 * carries its catalog along, and handing that answer to recordReported turns the same catalog into
 * the identifiers known for the container. The next change query subtracts its current items from
 * those identifiers to find deletions, so recording before the answer is delivered could lose a
 * deletion for good.
 */
#include "files/provider_core.h"

#include <unordered_set>

namespace velk::files {

namespace {

// The trash's anchor, which never changes.
constexpr std::string_view trashAnchor = EmptyEnumerator::anchor;

std::vector<std::string> identifiersOf(const std::vector<Item>& items) {
    std::vector<std::string> identifiers;
    identifiers.reserve(items.size());
    for (const Item& item : items) identifiers.push_back(itemIdentifier(item));
    return identifiers;
}

// The identifiers `container` shows in `catalog`, in listing order, each made when it is read:
// a listing of a million files records them without a million strings, and without a second
// copy of its items. `once`: a file ID the catalog repeats is given once (a set).
void recordShown(const ContractPorts& ports, std::string_view container, const VelkCatalog& catalog, bool once) {
    // Places in the listing order: folders first (root and working set), then files.
    std::vector<std::uint32_t> files;
    // The root shows folders and no files, the working set shows both, and any other container
    // shows just the files whose parent it is.
    const bool folders = container == containers::root || container == containers::workingSet;
    const bool allFiles = container == containers::workingSet;
    std::unordered_set<std::string_view> seen;
    for (std::uint32_t index = 0; index < catalog.files.size(); ++index) {
        const VelkFile& file = catalog.files[index];
        if (!allFiles && (folders || file.parentItemIdentifier != container)) continue;
        // The set holds views into the catalog's own texts, which works because the catalog
        // outlives this call. The container test comes first, so a repeat of the file ID in
        // another folder does not use up this container's entry.
        if (once && !seen.insert(file.fileID.view()).second) continue;
        files.push_back(index);
    }
    const std::size_t folderCount = folders ? catalog.folders.size() : 0;
    // Indexes below folderCount are folders and the rest go through `files`. With 2 folders and
    // files = {0, 3}, index 3 reads files[1] = 3, the catalog's fourth file. A file's view points
    // into `scratch`, so it is good until the next call overwrites that; a folder's view points
    // into the catalog.
    const TextList list{folderCount + files.size(), [&](std::size_t index, std::string& scratch) -> std::string_view {
                            if (index < folderCount) return catalog.folders[index].itemIdentifier.view();
                            scratch.assign(filePrefix).append(catalog.files[files[index - folderCount]].fileID.view());
                            return scratch;
                        }};
    saveKnownIdentifiers(ports, container, list);
}

}  // namespace

std::optional<Item> findItem(std::string_view identifier, const VelkCatalog& catalog) {
    for (const VelkFolder& folder : catalog.folders)
        if (folder.itemIdentifier == identifier) return folder;
    // File IDs are stored without the prefix, so it is stripped once here instead of building a
    // prefixed string for every file compared.
    if (identifier.starts_with(filePrefix)) {
        const std::string_view fileID = identifier.substr(filePrefix.size());
        for (const VelkFile& file : catalog.files)
            if (file.fileID == fileID) return file;
    }
    return std::nullopt;
}

// Goes by the text alone: anything with the folder prefix counts as a container, whether or not a
// catalog still has that folder. A folder that has disappeared can therefore still be asked for
// its changes.
ContainerKind containerKind(std::string_view identifier) {
    if (identifier == containers::trash) return ContainerKind::trash;
    if (identifier == containers::root || identifier == containers::workingSet || identifier.starts_with(folderPrefix))
        return ContainerKind::catalog;
    return ContainerKind::none;
}

ProviderCore::ProviderCore(ProviderPorts ports) : ports_(ports), api_(ports), metadata_(ports.contract) {}

std::optional<std::variant<Item, ProviderError>> ProviderCore::itemWithoutCatalog(std::string_view identifier) {
    if (identifier == containers::root) return Item(rootItem());
    if (identifier == containers::trash || identifier == containers::workingSet)
        return provider_errors::noSuchItem(std::string(identifier));
    return std::nullopt;
}

std::variant<Item, ProviderError> ProviderCore::item(std::string_view identifier) {
    // Asked first, so that these identifiers get their answer even when the service cannot be
    // reached.
    if (auto known = itemWithoutCatalog(identifier)) return std::move(*known);
    auto catalog = api_.catalog();
    if (!catalog) return provider_errors::serverUnreachable();
    if (auto found = findItem(identifier, *catalog)) return std::move(*found);
    return provider_errors::noSuchItem(std::string(identifier));
}

std::variant<Item, ProviderError> ProviderCore::currentItem(std::string_view identifier) {
    auto catalog = api_.catalog();
    // The catalog has been asked for by now, but its absence is not looked at until after this
    // line. The trash and the working set get no early answer, unlike in item(), so without a
    // catalog they read as server unreachable.
    if (identifier == containers::root) return Item(rootItem());
    if (!catalog) return provider_errors::serverUnreachable();
    if (auto found = findItem(identifier, *catalog)) return std::move(*found);
    return provider_errors::noSuchItem(std::string(identifier));
}

std::variant<Contents, ProviderError> ProviderCore::contents(std::string_view identifier) {
    // An unreachable service reads as a missing item here: without a catalog there is no
    // file to speak of. Folders and the root have no content.
    auto catalog = api_.catalog();
    auto found = catalog ? findItem(identifier, *catalog) : std::nullopt;
    // `file` points into `found`, which has to stay alive until the item is copied into the
    // answer. A folder gives null here and ends as no such item.
    const auto* file = found ? std::get_if<VelkFile>(&*found) : nullptr;
    if (!file) return provider_errors::noSuchItem(std::string(identifier));
    auto path = api_.download(file->fileID, file->filename);
    if (!path) return provider_errors::serverUnreachable();
    return Contents{std::move(*path), *file};
}

std::variant<Listing, ProviderError> ProviderCore::listing(std::string_view container) {
    switch (containerKind(container)) {
    case ContainerKind::none: return provider_errors::noSuchItem(std::string(container));
    case ContainerKind::trash: return Listing{};
    case ContainerKind::catalog: break;
    }
    auto catalog = api_.catalog();
    if (!catalog) return provider_errors::serverUnreachable();
    // Braced initializers run left to right, so the items are read from the catalog before the
    // pointer to it is moved away.
    return Listing{itemsInContainer(container, *catalog), std::nullopt, std::move(catalog)};
}

std::variant<Changes, ProviderError> ProviderCore::changes(std::string_view container) {
    switch (containerKind(container)) {
    case ContainerKind::none: return provider_errors::noSuchItem(std::string(container));
    // The trash needs no catalog: nothing in it can change, so its anchor is the constant one and
    // its null source makes recordReported skip it.
    case ContainerKind::trash: return Changes{{}, {}, SyncAnchor(trashAnchor), false, nullptr};
    case ContainerKind::catalog: break;
    }
    auto catalog = api_.catalog();
    if (!catalog) return provider_errors::serverUnreachable();
    Changes changes;
    changes.updated = itemsInContainer(container, *catalog);
    const std::vector<std::string> current = identifiersOf(changes.updated);
    const std::unordered_set<std::string> currentSet(current.begin(), current.end());

    std::unordered_set<std::string> reported;
    // With known = a, b, c, c and current = b, this reports a and c, each once. `reported` takes
    // its own copy of the text before the string is moved into the answer, so the move cannot
    // disturb the duplicate check.
    for (std::string& known : knownIdentifiers(ports_.contract, container))
        if (!currentSet.contains(known) && reported.insert(known).second) changes.deleted.push_back(std::move(known));

    changes.anchor = currentAnchor(ports_.clock);
    // Moved last, since the items above are read through this pointer.
    changes.source = std::move(catalog);
    return changes;
}

void ProviderCore::recordReported(std::string_view container, const Listing& listing) {
    if (listing.source) recordShown(ports_.contract, container, *listing.source, false);
}

void ProviderCore::recordReported(std::string_view container, const Changes& changes) {
    if (changes.source) recordShown(ports_.contract, container, *changes.source, true);
}

SyncAnchor ProviderCore::anchor(std::string_view container) const {
    // The kind is checked just for the trash; an identifier that is no container gets the current
    // anchor too, not an error.
    if (containerKind(container) == ContainerKind::trash) return SyncAnchor(trashAnchor);
    return currentAnchor(ports_.clock);
}

std::optional<ProviderError> ProviderCore::saveLocalMetadata(const HandedInItem& item, ItemFields changed) {
    // When no local field changed this is a success that leaves the metadata store untouched.
    // Otherwise the mask strips the other fields before the store sees them.
    if ((changed & item_fields::local) == 0) return std::nullopt;
    return metadata_.saveLocalMetadata(item.itemIdentifier, changed & item_fields::local, item);
}

}  // namespace velk::files
