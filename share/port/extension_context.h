#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "share/port/item_provider.h"

namespace velk {

// One shared item of the request, with its attachments in order.
struct ExtensionItem {
    std::vector<std::shared_ptr<ItemProvider>> attachments;
};

// The reason a request was cancelled, in the platform's error terms.
struct ShareError {
    std::string domain;
    int code = 0;
    bool operator==(const ShareError&) const = default;
};

// The platform's side of one share request: what was shared, and how the request ends.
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

}  // namespace velk
