#pragma once

#include <optional>
#include <string>

#include "notify/notification_content.h"

namespace velk::notify {

// What the intake reads from a notification: the "velk" dictionary P of the user
// information (empty when missing or not a dictionary) and a few content fields. Every
// member of P is read as text; another type counts as missing.
struct PushPayload {
    std::optional<std::string> kind;
    std::optional<std::string> runId;
    // P["day"], else the top-level "velk.day".
    std::optional<std::string> day;
    bool isTonight = false;
    std::optional<std::string> originalId;
    std::string botName = "Velk";
    // P["number"], else P["address"].
    std::optional<std::string> number;
    std::string body;
    bool hasTriage = false;
    bool triageAct = false;
    bool isCallerClaim = false;
    std::optional<std::string> claimId;
    bool isLocalFolder = false;
    std::optional<std::string> askId;
    // Read only when P["card"] is "approve_card".
    std::optional<std::string> matterId;
    // Read only for the kind "choice"; an empty identifier counts as missing.
    std::optional<std::string> choiceId;
    // "velk" when missing or empty.
    std::string bot = "velk";
    bool operator==(const PushPayload&) const = default;
};

namespace categories {
inline constexpr std::string_view tonight = "VELK_TONIGHT";
inline constexpr std::string_view callerClaim = "VELK_CALLER_CLAIM";
inline constexpr std::string_view localFolder = "VELK_LOCAL_FOLDER";
inline constexpr std::string_view inboundReply = "VELK_INBOUND_REPLY";
inline constexpr std::string_view localFolderBig = "VELK_LOCAL_FOLDER_BIG";
inline constexpr std::string_view localFolderChange = "VELK_LOCAL_FOLDER_CHANGE";
}  // namespace categories

inline constexpr std::string_view defaultBot = "velk";
inline constexpr std::string_view defaultBotName = "Velk";

PushPayload readPushPayload(const NotificationContent& content);

}  // namespace velk::notify
