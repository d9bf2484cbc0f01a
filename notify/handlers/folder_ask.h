#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notify/service_client.h"

namespace velk::notify {

struct FolderAsk {
    // The folder written relative to the home folder; empty when the ask names none.
    std::optional<std::string> folder;
    // "VELK_LOCAL_FOLDER_BIG", "VELK_LOCAL_FOLDER_CHANGE" or empty.
    std::optional<std::string> category;
    bool operator==(const FolderAsk&) const = default;
};

// The folder-access ask `askId`, read from the list of asks whatever the answer's status.
FolderAsk fetchFolderAsk(const ServiceClient& client, std::string_view askId);

}  // namespace velk::notify
