#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/port/file_system.h"
#include "share/port/item_provider.h"

// The shared items as a host describes them: files and links on the command line, or a JSON
// list of providers.
namespace velk::share::host_items {

// What one provider offers.
struct Description {
    std::vector<std::string> types;
    // Delivered, as a temporary copy, for a file representation of any of `types`.
    std::optional<std::filesystem::path> file;
    // A file per type; used instead of `file` when present.
    std::vector<std::pair<std::string, std::filesystem::path>> typedFiles;
    std::optional<std::string> url;
    std::optional<std::string> text;
    std::optional<std::string> suggestedName;
    bool operator==(const Description&) const = default;
};

// A provider that delivers what its description names.
class HostItemProvider final : public ItemProvider {
public:
    HostItemProvider(Description description, FileSystem& files);

    std::vector<std::string> registeredTypeIdentifiers() const override { return description_.types; }
    std::optional<std::string> suggestedName() const override { return description_.suggestedName; }
    std::optional<std::string> loadURL() override { return description_.url; }
    std::optional<std::string> loadText() override { return description_.text; }
    // Hands over a temporary copy that keeps the file name of the file it copies, and
    // removes it once `completion` returns.
    void loadFileRepresentation(
        std::string_view typeIdentifier,
        const std::function<void(const std::optional<std::filesystem::path>&)>& completion) override;

private:
    std::optional<std::filesystem::path> sourceFor(std::string_view typeIdentifier) const;

    Description description_;
    FileSystem& files_;
};

// Bad input, explained for the user.
struct Problem {
    std::string message;
};

// A command-line item: an existing file (with "public.file-url" and the file's own type), else
// an absolute URL (a web link).
std::variant<Description, Problem> describeArgument(std::string_view argument);

// The JSON list of providers of --items, in share order.
std::variant<std::vector<Description>, Problem> describeList(std::string_view json);

// A described item the host does not hand over, and why.
struct LeftOut {
    enum class Reason { folder, beyondLimit };
    // Its place among the described items, from 0.
    std::size_t index = 0;
    // Its file's path, else its URL, else its suggested name; empty for a text.
    std::string item;
    Reason reason = Reason::folder;
    bool operator==(const LeftOut&) const = default;
};

// What a share hands over of the items it was given, and what it leaves out.
struct Selection {
    std::vector<Description> shared;
    std::vector<LeftOut> leftOut;
};

// A folder (a file manager hands one over with the files of a selection): a share carries
// files, and a folder's contents are not gathered.
bool isFolder(const Description& description);

// Every item but the folders, up to `limit` of them, in share order; the folders and the
// items past the limit are left out.
Selection select(std::vector<Description> described, std::size_t limit);

}  // namespace velk::share::host_items
