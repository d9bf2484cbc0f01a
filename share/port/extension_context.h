#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "share/port/item_provider.h"

namespace velk::share {

// One shared item of the request, with its attachments in order.
struct ExtensionItem {
    std::vector<std::shared_ptr<ItemProvider>> attachments;
};

// The reason a request was cancelled, as an error domain and code that the host reports.
struct ShareError {
    std::string domain;
    int code = 0;
    bool operator==(const ShareError&) const = default;
};

// The host's side of one share request (the headless host or the sheet command): what was
// shared, and how the request ends.
class ExtensionContext {
public:
    virtual ~ExtensionContext() = default;

    // The input items in order. An empty entry stands for an input item that is not an
    // extension item.
    virtual std::vector<std::optional<ExtensionItem>> inputItems() = 0;
    // Ends the request successfully, returning no items.
    virtual void completeRequest() = 0;
    // Ends the request as cancelled for `error`.
    virtual void cancelRequest(const ShareError& error) = 0;
};

}  // namespace velk::share
