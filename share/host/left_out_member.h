#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "share/host/host_items.h"

namespace velk::share::share_host {

// Adds what was left out of a share to its result object as the "leftOut" member, an array
// of {"index", "item", "reason"} ("folder" or "limit") in share order; nothing when nothing
// was, so a share that took everything prints the result it always did.
void addLeftOut(nlohmann::json& result, const std::vector<host_items::LeftOut>& leftOut);

}  // namespace velk::share::share_host
