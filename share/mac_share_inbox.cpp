#include "share/mac_share_inbox.h"

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/identifiers.h"
#include "common/json.h"

namespace velk::share::MacShareInbox {

namespace {

constexpr std::string_view inboxFolder = "share-inbox";
constexpr std::string_view recordName = "handoff.json";
// Beside the inbox, on the same file system, hidden: batches being put together.
constexpr std::string_view stagingFolder = ".share-staging";

std::optional<std::vector<Voice>> decodeVoices(std::string_view bytes) {
    auto document = json::Document::parseArray(bytes);
    if (!document) return std::nullopt;
    auto elements = document->array().objects();
    if (!elements) return std::nullopt;
    std::vector<Voice> voices;
    for (const json::Object& element : *elements) {
        auto slug = element.text("slug");
        auto name = element.text("name");
        // One bad element rejects the whole list.
        if (!slug || !name) return std::nullopt;
        voices.push_back(Voice{std::string(*slug), std::string(*name)});
    }
    return voices;
}

}  // namespace

std::vector<Voice> builtInVoices() { return {Voice{"velk", "Velk"}}; }

std::vector<Voice> readVoices(const ContractPorts& ports) {
    auto settings = contract::groupSettings(ports);
    if (!settings) return builtInVoices();
    auto stored = settings->dataForKey(settings_keys::shareVoices);
    if (!stored) return builtInVoices();
    auto voices = decodeVoices(std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
    if (!voices || voices->empty()) return builtInVoices();
    return *voices;
}

std::string encode(const Handoff& handoff) {
    auto files = nlohmann::json::array();
    for (const Handoff::File& file : handoff.files) {
        nlohmann::json entry = {{"path", file.path}, {"name", file.name}, {"ext", file.ext}};
        if (file.preview) entry["preview"] = base64::encode(*file.preview);
        files.push_back(std::move(entry));
    }
    nlohmann::json record = {{"bot", handoff.bot}, {"text", handoff.text}, {"files", std::move(files)}};
    // File names on Linux need not be UTF-8; such a byte becomes U+FFFD in the display name
    // rather than failing the whole share.
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::filesystem::path> write(const ContractPorts& ports, FileSystem& files, const std::string& bot,
                                           const std::string& text, const std::vector<OutgoingFile>& outgoing,
                                           std::stop_token stop) {
    auto container = contract::groupContainerURL(ports);
    if (!container) return std::nullopt;
    const auto inbox = *container / inboxFolder;
    const auto staging = *container / stagingFolder;
    // Folders of their own, never links: the batch must land where the main application
    // looks, not wherever a link points.
    if (!files.createFolder(inbox) || !files.createFolder(staging)) return std::nullopt;
    // What an earlier share left when it was killed mid-way; a share still running elsewhere
    // keeps its claim and its folder.
    files.removeUnclaimedEntries(staging);

    // The batch is put together where the main application never looks, and appears in the
    // inbox complete, by one rename within the container.
    std::string batchName;
    std::unique_ptr<FolderClaim> claim;
    for (int attempt = 0; attempt < 3 && !claim; ++attempt) {
        batchName = newUUIDText();
        claim = files.createClaimedFolder(staging / batchName);
    }
    if (!claim) return std::nullopt;
    const auto work = staging / batchName;
    auto abandon = [&]() -> std::optional<std::filesystem::path> {
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
        return std::nullopt;
    };

    Handoff handoff{bot, text, {}};
    for (std::size_t index = 0; index < outgoing.size(); ++index) {
        if (stop.stop_requested()) return abandon();
        const OutgoingFile& file = outgoing[index];
        // Positions are kept even when an earlier file was skipped, so names can have gaps.
        std::string fileName = std::to_string(index) + "." + (file.ext.empty() ? std::string("bin") : file.ext);
        const MoveResult moved = files.moveItem(file.url, work / fileName);
        // A private copy that is gone leaves nothing to hand off, and the rest goes on. A file
        // that is there but cannot be placed (no room, a read-only or failing disk) fails the
        // whole share: the user would otherwise be told it went while it did not.
        if (moved.outcome == MoveResult::Outcome::sourceMissing) continue;
        if (!moved) return abandon();
        handoff.files.push_back(Handoff::File{fileName, file.name, file.ext, file.preview});
    }

    // The record goes last: a batch that has it has every file it names.
    if (stop.stop_requested() || !files.writeAtomically(work / recordName, encode(handoff))) return abandon();
    const auto batch = inbox / batchName;
    if (!files.moveItem(work, batch)) return abandon();
    return batch;
}

void openMainApp(AppLauncher& launcher) {
    if (auto application = launcher.applicationFor(identifiers::mainApplication())) launcher.open(*application);
}

}  // namespace velk::share::MacShareInbox
