#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/contract.h"
#include "common/port/clock.h"
#include "common/port/executor.h"
#include "common/text_list.h"
#include "files/catalog.h"
#include "files/provider_error.h"

// How the JSON-lines host learns what a container holds and what changed in it. The service
// has no change feed: each enumeration records the identifiers it reported for its container
// ("velk.fp.known." + container), and a change query reports as deleted whatever was
// recorded and is gone, and every current item as updated. The order is fixed: deleted,
// updated, record, finish; the record never comes before the report.
namespace velk::files {

class ProviderCore;

// Bytes that are UTF-8 text here; never parsed when they come back.
using SyncAnchor = std::string;
using Page = std::string;

class EnumerationObserver {
public:
    virtual ~EnumerationObserver() = default;
    virtual void didEnumerateItems(std::vector<Item> items) = 0;
    // Everything is reported and the identifiers are about to be recorded; the finishing call
    // follows with the same page. An observer that answers its caller in one message (the
    // JSON-lines host) answers here, so that a host ending between the record and its answer
    // cannot leave its caller without a listing the record already counts as reported.
    virtual void willFinishEnumerating(const std::optional<Page>& /*nextPage*/) {}
    virtual void finishEnumeratingUpToPage(std::optional<Page> nextPage) = 0;
    virtual void finishEnumeratingWithError(ProviderError error) = 0;
};

class ChangeObserver {
public:
    virtual ~ChangeObserver() = default;
    virtual void didDeleteItemsWithIdentifiers(std::vector<std::string> identifiers) = 0;
    virtual void didUpdateItems(std::vector<Item> items) = 0;
    // As willFinishEnumerating: the deletions and updates are out, the record comes next, then
    // the finishing call with this same anchor. A deletion answered here is never lost.
    virtual void willFinishEnumeratingChanges(const SyncAnchor& /*anchor*/, bool /*moreComing*/) {}
    virtual void finishEnumeratingChangesUpToSyncAnchor(SyncAnchor anchor, bool moreComing) = 0;
    virtual void finishEnumeratingWithError(ProviderError error) = 0;
};

class Enumerator {
public:
    virtual ~Enumerator() = default;
    // The page is not consulted: everything comes in one batch.
    virtual void enumerateItems(std::shared_ptr<EnumerationObserver> observer, std::optional<Page> page) = 0;
    // The anchor is not consulted: changes are computed against the recorded identifiers.
    virtual void enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) = 0;
    virtual void currentSyncAnchor(const std::function<void(SyncAnchor)>& completion) = 0;
    virtual void invalidate() = 0;
};

// The items a container shows: the root its folders, the working set every folder and
// then every file, a folder the files whose parent it is.
std::vector<Item> itemsInContainer(std::string_view container, const VelkCatalog& catalog);

// The current time in whole milliseconds since 1970, as decimal text.
SyncAnchor currentAnchor(const Clock& clock);

// The identifiers last reported for a container; empty when none were recorded or the
// stored value is not a list of texts.
std::vector<std::string> knownIdentifiers(const ContractPorts& ports, std::string_view container);
void saveKnownIdentifiers(const ContractPorts& ports, std::string_view container, const TextList& identifiers);

// What a catalog-backed enumerator needs; shared with the extension that made it.
struct EnumeratorContext {
    std::shared_ptr<ProviderCore> core;
    std::shared_ptr<Executor> executor;
};

// Serves the root, the working set and every "folder:" container from the catalog: each
// enumeration runs the core's plain call as a task on the extension's executor.
class VelkEnumerator final : public Enumerator {
public:
    VelkEnumerator(std::string container, EnumeratorContext context);

    void enumerateItems(std::shared_ptr<EnumerationObserver> observer, std::optional<Page> page) override;
    void enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) override;
    void currentSyncAnchor(const std::function<void(SyncAnchor)>& completion) override;
    void invalidate() override {}

    const std::string& container() const { return container_; }

private:
    std::string container_;
    EnumeratorContext context_;
};

// Serves the trash, which never holds anything.
class EmptyEnumerator final : public Enumerator {
public:
    static constexpr std::string_view anchor = "empty";

    void enumerateItems(std::shared_ptr<EnumerationObserver> observer, std::optional<Page> page) override;
    void enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) override;
    void currentSyncAnchor(const std::function<void(SyncAnchor)>& completion) override;
    void invalidate() override {}
};

}  // namespace velk::files
