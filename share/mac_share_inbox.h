#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/contract.h"
#include "common/port/file_system.h"
#include "common/property_value.h"
#include "share/port/app_launcher.h"

// The hand-off to the main application through the group container: the voices it offers,
// and one batch folder per share with the files and a "handoff.json" record written last.
namespace velk::share::MacShareInbox {

// One assistant the user can send to.
struct Voice {
    std::string slug;
    std::string name;
    bool operator==(const Voice&) const = default;
};

// The batch record.
struct Handoff {
    struct File {
        // The file's name inside the batch folder, e.g. "0.jpg".
        std::string path;
        std::string name;
        // As loaded, lower case; empty when the file had none (its path then ends in ".bin").
        std::string ext;
        // Empty when the file has no preview; the key is then left out of the record.
        std::optional<Bytes> preview;
        bool operator==(const File&) const = default;
    };
    std::string bot;
    std::string text;
    std::vector<File> files;
    bool operator==(const Handoff&) const = default;
};

// One file to move into a batch, as the share model loaded it.
struct OutgoingFile {
    std::filesystem::path url;
    std::string name;
    std::string ext;
    std::optional<Bytes> preview;
};

// The one voice offered when no usable list is stored.
std::vector<Voice> builtInVoices();

// The stored voices ("velk.share.voices"), or the built-in list; never empty.
std::vector<Voice> readVoices(const ContractPorts& ports);

// Writes a batch: moves the files in under their position and extension, then the record,
// in a hidden folder beside the inbox that is renamed into the inbox once complete. A file
// whose private copy is gone is skipped (its position stays unused); a file that cannot be
// placed fails the whole batch. The batch folder when it was handed off; empty when it was
// not, and then nothing of it is left in the container. A stop request abandons the batch
// between two files.
std::optional<std::filesystem::path> write(const ContractPorts& ports, FileSystem& files, const std::string& bot,
                                           const std::string& text, const std::vector<OutgoingFile>& outgoing,
                                           std::stop_token stop = {});

// The record as compact JSON.
std::string encode(const Handoff& handoff);

// Opens the main application, activated, if it is installed; does not wait for it.
void openMainApp(AppLauncher& launcher);

}  // namespace velk::share::MacShareInbox
