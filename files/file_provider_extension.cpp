#include "files/file_provider_extension.h"

namespace velk::files {

namespace {

// Look-ups, enumerations and changes need at most the catalog; downloads can take minutes.
// Each kind has workers of its own, so however many downloads are on their way, a call that
// reads the catalog or the local metadata is answered at once.
constexpr std::size_t taskWorkers = 4;
constexpr std::size_t downloadWorkers = 4;

bool isContainerOnly(std::string_view identifier) {
    return identifier == containers::trash || identifier == containers::workingSet;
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

FileProviderExtension::FileProviderExtension(ProviderDomain domain, ProviderPorts ports)
    : domain_(std::move(domain)),
      ports_(ports),
      api_(std::make_shared<ProviderAPI>(ports)),
      metadata_(std::make_shared<LocalMetadata>(ports.contract)),
      executor_(std::make_shared<ThreadPool>(taskWorkers)),
      downloads_(std::make_shared<ThreadPool>(downloadWorkers)) {}

FileProviderExtension::~FileProviderExtension() {
    downloads_->shutdown();
    executor_->shutdown();
}

std::shared_ptr<Progress> FileProviderExtension::itemForIdentifier(const std::string& identifier,
                                                                   ItemCompletion completion) {
    auto progress = std::make_shared<Progress>(1);
    if (identifier == containers::root) {
        completion(rootItem(), std::nullopt);
        progress->end();
        return progress;
    }
    if (isContainerOnly(identifier)) {
        completion(std::nullopt, provider_errors::noSuchItem(identifier));
        progress->end();
        return progress;
    }
    executor_->post([api = api_, identifier, completion = std::move(completion), progress] {
        auto catalog = api->catalog();
        if (!catalog) {
            completion(std::nullopt, provider_errors::serverUnreachable());
        } else if (auto item = findItem(identifier, *catalog)) {
            completion(std::move(item), std::nullopt);
        } else {
            completion(std::nullopt, provider_errors::noSuchItem(identifier));
        }
        progress->setCompleted(1);
        progress->end();
    });
    return progress;
}

std::shared_ptr<Progress> FileProviderExtension::fetchContents(const std::string& identifier,
                                                               FetchCompletion completion) {
    auto progress = std::make_shared<Progress>(1);
    downloads_->post([api = api_, identifier, completion = std::move(completion), progress] {
        // An unreachable service reads as a missing item here: without a catalog there is
        // no file to speak of.
        auto catalog = api->catalog();
        const VelkFile* found = nullptr;
        if (catalog && identifier.starts_with(filePrefix)) {
            const std::string_view fileID = std::string_view(identifier).substr(filePrefix.size());
            for (const VelkFile& file : catalog->files) {
                if (file.fileID == fileID) {
                    found = &file;
                    break;
                }
            }
        }
        if (!found) {
            completion(std::nullopt, std::nullopt, provider_errors::noSuchItem(identifier));
        } else if (auto path = api->download(found->fileID, found->filename)) {
            progress->setCompleted(1);
            completion(std::move(path), Item(*found), std::nullopt);
        } else {
            completion(std::nullopt, std::nullopt, provider_errors::serverUnreachable());
        }
        progress->end();
    });
    return progress;
}

std::shared_ptr<Progress> FileProviderExtension::createItem(CreateCompletion completion) {
    auto progress = std::make_shared<Progress>(std::nullopt);
    completion(std::nullopt, 0, false, provider_errors::featureUnsupported());
    progress->end();
    return progress;
}

std::shared_ptr<Progress> FileProviderExtension::deleteItem(const std::string&, DeleteCompletion completion) {
    auto progress = std::make_shared<Progress>(std::nullopt);
    completion(provider_errors::featureUnsupported());
    progress->end();
    return progress;
}

std::shared_ptr<Progress> FileProviderExtension::modifyItem(const HandedInItem& item, ItemFields changedFields,
                                                            ModifyCompletion completion) {
    auto progress = std::make_shared<Progress>(1);
    const std::string& identifier = item.itemIdentifier;

    if (changedFields & item_fields::local) {
        // A refused save ends the change: the system keeps its own values.
        if (auto refused = metadata_->saveLocalMetadata(identifier, changedFields & item_fields::local, item)) {
            progress->setCompleted(1);
            completion(std::nullopt, 0, false, std::move(refused));
            progress->end();
            return progress;
        }
    }

    const ItemFields remaining = changedFields & ~item_fields::local;
    if (remaining == 0) {
        progress->setCompleted(1);
        completion(ChangedItem(item), 0, false, std::nullopt);
        progress->end();
        return progress;
    }

    executor_->post([api = api_, identifier, remaining, completion = std::move(completion), progress] {
        auto catalog = api->catalog();
        const bool shouldFetchContent = (remaining & item_fields::contents) != 0;
        if (identifier == containers::root) {
            completion(ChangedItem(Item(rootItem())), 0, shouldFetchContent, std::nullopt);
        } else if (!catalog) {
            completion(std::nullopt, 0, false, provider_errors::serverUnreachable());
        } else if (auto found = findItem(identifier, *catalog)) {
            completion(ChangedItem(std::move(*found)), 0, shouldFetchContent, std::nullopt);
        } else {
            completion(std::nullopt, 0, false, provider_errors::noSuchItem(identifier));
        }
        progress->setCompleted(1);
        progress->end();
    });
    return progress;
}

std::variant<std::shared_ptr<Enumerator>, ProviderError> FileProviderExtension::enumerator(const std::string& container) {
    if (container == containers::trash) return std::make_shared<EmptyEnumerator>();
    if (container == containers::root || container == containers::workingSet || container.starts_with(folderPrefix))
        return std::make_shared<VelkEnumerator>(container, EnumeratorContext{api_, executor_, ports_.contract, ports_.clock});
    return provider_errors::noSuchItem(container);
}

}  // namespace velk::files
