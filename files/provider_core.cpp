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

// The same, each made when it is read: a listing of a million files records them without
// a million strings.
TextList identifierList(const std::vector<Item>& items) {
    return TextList{items.size(), [&items](std::size_t index, std::string& scratch) {
                        return itemIdentifier(items[index], scratch);
                    }};
}

}  // namespace

std::optional<Item> findItem(std::string_view identifier, const VelkCatalog& catalog) {
    for (const VelkFolder& folder : catalog.folders)
        if (folder.itemIdentifier == identifier) return folder;
    if (identifier.starts_with(filePrefix)) {
        const std::string_view fileID = identifier.substr(filePrefix.size());
        for (const VelkFile& file : catalog.files)
            if (file.fileID == fileID) return file;
    }
    return std::nullopt;
}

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
    if (auto known = itemWithoutCatalog(identifier)) return std::move(*known);
    auto catalog = api_.catalog();
    if (!catalog) return provider_errors::serverUnreachable();
    if (auto found = findItem(identifier, *catalog)) return std::move(*found);
    return provider_errors::noSuchItem(std::string(identifier));
}

std::variant<Item, ProviderError> ProviderCore::currentItem(std::string_view identifier) {
    auto catalog = api_.catalog();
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
    Listing listing{itemsInContainer(container, *catalog), std::nullopt};
    saveKnownIdentifiers(ports_.contract, container, identifierList(listing.items));
    return listing;
}

std::variant<Changes, ProviderError> ProviderCore::changes(std::string_view container) {
    switch (containerKind(container)) {
    case ContainerKind::none: return provider_errors::noSuchItem(std::string(container));
    case ContainerKind::trash: return Changes{{}, {}, SyncAnchor(trashAnchor), false};
    case ContainerKind::catalog: break;
    }
    auto catalog = api_.catalog();
    if (!catalog) return provider_errors::serverUnreachable();
    Changes changes;
    changes.updated = itemsInContainer(container, *catalog);
    const std::vector<std::string> current = identifiersOf(changes.updated);
    const std::unordered_set<std::string> currentSet(current.begin(), current.end());

    std::unordered_set<std::string> reported;
    for (std::string& known : knownIdentifiers(ports_.contract, container))
        if (!currentSet.contains(known) && reported.insert(known).second) changes.deleted.push_back(std::move(known));

    // The same identifiers as a set: a duplicate file ID is recorded once.
    std::vector<std::string> record;
    record.reserve(currentSet.size());
    std::unordered_set<std::string_view> recorded;
    for (const std::string& identifier : current)
        if (recorded.insert(identifier).second) record.push_back(identifier);
    saveKnownIdentifiers(ports_.contract, container, TextList::of(record));
    changes.anchor = currentAnchor(ports_.clock);
    return changes;
}

SyncAnchor ProviderCore::anchor(std::string_view container) const {
    if (containerKind(container) == ContainerKind::trash) return SyncAnchor(trashAnchor);
    return currentAnchor(ports_.clock);
}

std::optional<ProviderError> ProviderCore::saveLocalMetadata(const HandedInItem& item, ItemFields changed) {
    if ((changed & item_fields::local) == 0) return std::nullopt;
    return metadata_.saveLocalMetadata(item.itemIdentifier, changed & item_fields::local, item);
}

}  // namespace velk::files
