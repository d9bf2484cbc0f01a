/*
 * Turns command-line arguments and JSON lists into item descriptions, picks the ones to share and
 * serves their files. describeArgument and describeList give either descriptions or a Problem
 * whose message is meant for the user. select then divides the descriptions into shared and left
 * out, and a HostItemProvider answers requests for a type from the one description it holds. An
 * argument must exist on disk or be an absolute URL, while a list entry is taken at its word: its
 * paths are not checked when it is read.
 */
#include "share/host/host_items.h"

#include <algorithm>
#include <system_error>

#include "common/json.h"
#include "common/uniform_types.h"
#include "common/url.h"

namespace velk::share::host_items {

namespace {

// The type comes from the name, not the content: "scan.pdf" is looked up as "pdf" and "a.tar.gz"
// as "gz". A path that cannot be examined counts as no directory, and an extension without a known
// type falls back to plain data.
std::string ownTypeOf(const std::filesystem::path& file) {
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) return std::string(uniform_types::folder);
    auto extension = file.extension().native();
    if (!extension.empty()) extension.erase(0, 1);
    if (auto type = uniform_types::typeForFilenameExtension(extension, uniform_types::data))
        return std::string(type->identifier);
    return std::string(uniform_types::data);
}

// The returned value is the problem, so nullopt means success. A missing or null member is also a
// success and leaves `into` as it was.
std::optional<Problem> readText(const json::Object& object, std::string_view key, std::optional<std::string>& into) {
    auto member = object.member(key);
    if (!member || member->isNull()) return std::nullopt;
    auto text = member->text();
    if (!text) return Problem{"\"" + std::string(key) + "\" must be a string"};
    into = std::string(*text);
    return std::nullopt;
}

std::variant<Description, Problem> describeObject(const json::Object& object) {
    Description description;
    if (auto types = object.member("types"); types && !types->isNull()) {
        auto array = types->array();
        auto texts = array ? array->texts() : std::nullopt;
        if (!texts) return Problem{"\"types\" must be an array of strings"};
        description.types.assign(texts->begin(), texts->end());
    }
    std::optional<std::string> file;
    // Pairs each key with the place its text goes to, so the first wrong one in this order is
    // reported. "file" goes through a local string because the description holds a path.
    for (auto [key, into] : {std::pair{std::string_view("file"), &file}, std::pair{std::string_view("url"), &description.url},
                             std::pair{std::string_view("text"), &description.text},
                             std::pair{std::string_view("suggestedName"), &description.suggestedName}}) {
        if (auto problem = readText(object, key, *into)) return *problem;
    }
    if (file) description.file = std::filesystem::path(*file);
    if (auto typed = object.member("files"); typed && !typed->isNull()) {
        auto files = typed->object();
        if (!files) return Problem{"\"files\" must be an object of type: path"};
        std::optional<Problem> problem;
        // The callback returns nothing and cannot end the walk, so a problem is remembered and
        // looked at afterwards. Entries added in the meantime vanish with the description.
        files->forEachMember([&](std::string_view type, const json::Value& path) {
            auto text = path.text();
            if (!text) problem = Problem{"\"files\" must map each type to a path string"};
            else description.typedFiles.emplace_back(std::string(type), std::filesystem::path(std::string(*text)));
        });
        if (problem) return *problem;
    }
    return description;
}

}  // namespace

HostItemProvider::HostItemProvider(Description description, FileSystem& files)
    : description_(std::move(description)), files_(files) {}

// Typed files, when there are any, are the sole source: if none fits, the plain file is not tried.
// An exact type wins over a conforming one listed earlier, hence the two passes. Asked for an
// image type, the item gives the entry of exactly that type if it has one, else the first entry
// whose type conforms to it.
std::optional<std::filesystem::path> HostItemProvider::sourceFor(std::string_view typeIdentifier) const {
    if (!description_.typedFiles.empty()) {
        for (const auto& [type, path] : description_.typedFiles)
            if (type == typeIdentifier) return path;
        for (const auto& [type, path] : description_.typedFiles)
            if (uniform_types::conformsTo(type, typeIdentifier)) return path;
        return std::nullopt;
    }
    if (description_.file && hasItemConformingTo(typeIdentifier)) return description_.file;
    return std::nullopt;
}

// Hands out a temporary copy that exists just while `completion` runs, so the receiver must copy
// or move the file before returning. The completion is called once on either path, before this
// method returns, and gets nullopt when there is no file to give.
void HostItemProvider::loadFileRepresentation(
    std::string_view typeIdentifier, const std::function<void(const std::optional<std::filesystem::path>&)>& completion) {
    auto source = sourceFor(typeIdentifier);
    auto temporary = files_.temporaryDirectory();
    // A path ending in a slash has no file name, and the copy takes its name from there.
    if (!source || !source->has_filename() || !temporary) {
        completion(std::nullopt);
        return;
    }
    // A folder of its own for each request lets the copy keep the source's file name without
    // meeting another copy of the same name.
    auto folder = *temporary / ("provided-" + newUUIDText());
    std::optional<std::filesystem::path> copy;
    if (files_.createDirectories(folder) && files_.copyItem(*source, folder / source->filename()))
        copy = folder / source->filename();
    completion(copy);
    // Also clears what a failed copy left behind. An error here is ignored, since the receiver
    // already has its answer.
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

std::variant<Description, Problem> describeArgument(std::string_view argument) {
    std::filesystem::path path{std::string(argument)};
    std::error_code error;
    // The disk is asked first, so an argument that names an existing file is a file even if it
    // could also be read as a URL. An error while looking counts as not existing and leaves the
    // URL test to decide.
    if (!argument.empty() && std::filesystem::exists(path, error)) {
        auto absolute = std::filesystem::absolute(path, error);
        if (error) return Problem{"cannot resolve " + std::string(argument)};
        Description description;
        description.types = {std::string(uniform_types::fileURL), ownTypeOf(absolute)};
        description.file = absolute;
        return description;
    }
    if (url::isAbsoluteURL(argument)) {
        Description description;
        description.types = {std::string(uniform_types::url)};
        description.url = std::string(argument);
        return description;
    }
    return Problem{"\"" + std::string(argument) + "\" is neither an existing file nor an absolute URL"};
}

// A directory on disk settles it; otherwise the declared types do. They are weighed together: an
// item with a directory type is still no folder if another of its types conforms to data.
bool isFolder(const Description& description) {
    std::error_code error;
    if (description.file && std::filesystem::is_directory(*description.file, error)) return true;
    const auto& types = description.types;
    auto conforming = [&](std::string_view parent) {
        return std::any_of(types.begin(), types.end(), [&](const std::string& type) { return uniform_types::conformsTo(type, parent); });
    };
    return conforming(uniform_types::directory) && !conforming(uniform_types::data);
}

// Keeps the given order, and folders take up no place. With a limit of 2, a folder followed by
// files a, b and c shares a and b; the folder is left out with index 0 and c with index 3. A
// folder past the limit is still reported as a folder.
Selection select(std::vector<Description> described, std::size_t limit) {
    Selection selection;
    for (std::size_t index = 0; index < described.size(); ++index) {
        Description& description = described[index];
        const bool folder = isFolder(description);
        if (!folder && selection.shared.size() < limit) {
            selection.shared.push_back(std::move(description));
            continue;
        }
        // The description was not moved from on this path, so its fields can still be read. The
        // name is the file, else the URL, else the suggested name, else empty.
        std::string item = description.file ? description.file->string()
                                             : description.url.value_or(description.suggestedName.value_or(""));
        selection.leftOut.push_back({index, std::move(item), folder ? LeftOut::Reason::folder : LeftOut::Reason::beyondLimit});
    }
    return selection;
}

// One bad entry rejects the whole list. The message gives its zero-based position: a number as
// "file" in the first entry yields: item 0: "file" must be a string.
std::variant<std::vector<Description>, Problem> describeList(std::string_view json) {
    auto document = json::Document::parseArray(json);
    if (!document) return Problem{"the item list is not a JSON array"};
    auto objects = document->array().objects();
    if (!objects) return Problem{"every entry of the item list must be an object"};
    std::vector<Description> descriptions;
    for (std::size_t index = 0; index < objects->size(); ++index) {
        auto described = describeObject((*objects)[index]);
        if (auto* problem = std::get_if<Problem>(&described))
            return Problem{"item " + std::to_string(index) + ": " + problem->message};
        descriptions.push_back(std::move(std::get<Description>(described)));
    }
    return descriptions;
}

}  // namespace velk::share::host_items
