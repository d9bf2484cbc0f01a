/*
 * Turns item look-ups, downloads, changes and enumerations into calls on one shared core. Requests
 * that can be settled locally call their completion before returning; the others are posted to one
 * of two pools and only their Progress is returned at once. Each request that takes a completion
 * calls it once on whichever path it takes, and ends its progress. Posted tasks share ownership of
 * the core and the progress and do not refer to the extension itself.
 */
#include "files/file_provider_extension.h"

namespace velk::files {

namespace {

// Look-ups, enumerations and changes need at most the catalog; downloads can take minutes.
// Each kind has workers of its own, so however many downloads are on their way, a call that
// reads the catalog or the local metadata is answered at once.
constexpr std::size_t taskWorkers = 4;
constexpr std::size_t downloadWorkers = 4;

// Splits the variant into the two optional arguments of the completion, of which exactly one is
// set.
void complete(const FileProviderExtension::ItemCompletion& completion, std::variant<Item, ProviderError> answer) {
    if (auto* item = std::get_if<Item>(&answer)) completion(std::move(*item), std::nullopt);
    else completion(std::nullopt, std::move(std::get<ProviderError>(answer)));
}

}  // namespace

FileProviderExtension::FileProviderExtension(ProviderDomain domain, ProviderPorts ports)
    : domain_(std::move(domain)),
      core_(std::make_shared<ProviderCore>(ports)),
      executor_(std::make_shared<ThreadPool>(taskWorkers)),
      downloads_(std::make_shared<ThreadPool>(downloadWorkers)) {}

FileProviderExtension::~FileProviderExtension() {
    // The destructor body runs before the members are destroyed, so core_ and both pools still
    // exist during the two shutdowns.
    downloads_->shutdown();
    executor_->shutdown();
}

std::shared_ptr<Progress> FileProviderExtension::itemForIdentifier(const std::string& identifier,
                                                                   ItemCompletion completion) {
    auto progress = std::make_shared<Progress>(1);
    // Answered before the call returns; the progress stays at 0.
    if (auto known = ProviderCore::itemWithoutCatalog(identifier)) {
        complete(completion, std::move(*known));
        progress->end();
        return progress;
    }
    executor_->post([core = core_, identifier, completion = std::move(completion), progress] {
        complete(completion, core->item(identifier));
        progress->setCompleted(1);
        progress->end();
    });
    return progress;
}

std::shared_ptr<Progress> FileProviderExtension::fetchContents(const std::string& identifier,
                                                               FetchCompletion completion) {
    auto progress = std::make_shared<Progress>(1);
    downloads_->post([core = core_, identifier, completion = std::move(completion), progress] {
        auto fetched = core->contents(identifier);
        if (auto* contents = std::get_if<Contents>(&fetched)) {
            // The unit is counted only for a download that succeeded; after an error the progress
            // ends without it, unlike a posted look-up, which counts either way.
            progress->setCompleted(1);
            completion(std::move(contents->file), Item(std::move(contents->item)), std::nullopt);
        } else {
            completion(std::nullopt, std::nullopt, std::move(std::get<ProviderError>(fetched)));
        }
        progress->end();
    });
    return progress;
}

std::shared_ptr<Progress> FileProviderExtension::createItem(CreateCompletion completion) {
    auto progress = std::make_shared<Progress>(std::nullopt);
    // The refusal is delivered inside this call, so a caller must be ready for its completion to
    // run before it holds the returned progress.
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

    // Local fields are stored before the call returns; a refused save ends the change, and
    // the caller keeps its own values.
    if (auto refused = core_->saveLocalMetadata(item, changedFields)) {
        progress->setCompleted(1);
        completion(std::nullopt, 0, false, std::move(refused));
        progress->end();
        return progress;
    }

    // Clears the bits already dealt with above. With local bits 0110 and changed fields 0111, for
    // instance, 0001 remains and goes to the executor.
    const ItemFields remaining = changedFields & ~item_fields::local;
    // Also taken when changedFields is 0. The handed-in item itself is the answer, so the core is
    // not asked for the current one.
    if (remaining == 0) {
        progress->setCompleted(1);
        completion(ChangedItem(item), 0, false, std::nullopt);
        progress->end();
        return progress;
    }

    // Only the identifier and the remaining mask go into the task, not the new values; on success
    // the answer is the item the core returns.
    executor_->post([core = core_, identifier = item.itemIdentifier, remaining, completion = std::move(completion),
                     progress] {
        auto current = core->currentItem(identifier);
        if (auto* found = std::get_if<Item>(&current)) {
            // True only if the contents bit is still in the mask; a change of other fields alone
            // gives false.
            const bool shouldFetchContent = (remaining & item_fields::contents) != 0;
            completion(ChangedItem(std::move(*found)), 0, shouldFetchContent, std::nullopt);
        } else {
            completion(std::nullopt, 0, false, std::move(std::get<ProviderError>(current)));
        }
        progress->setCompleted(1);
        progress->end();
    });
    return progress;
}

std::variant<std::shared_ptr<Enumerator>, ProviderError> FileProviderExtension::enumerator(const std::string& container) {
    switch (containerKind(container)) {
    case ContainerKind::trash: return std::make_shared<EmptyEnumerator>();
    case ContainerKind::catalog:
        return std::make_shared<VelkEnumerator>(container, EnumeratorContext{core_, executor_});
    case ContainerKind::none: break;
    }
    // Reached only through a kind that returned nothing above, so the caller gets an error instead
    // of an enumerator that would look like an empty folder.
    return provider_errors::noSuchItem(container);
}

}  // namespace velk::files
