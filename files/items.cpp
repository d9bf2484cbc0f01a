/*
 * Answers questions about an item, a variant of folder or file, in free functions that choose by
 * the kind it holds and leave it unchanged. Stored texts come back as references or views into the
 * item, while composed ones, such as a file's prefixed identifier, are built on each call. The one
 * item made here is the root folder, shared by the whole process.
 */
#include "files/items.h"

#include "common/uniform_types.h"

namespace velk::files {

namespace {
// Joins several lambdas into one visitor, so that std::visit picks the one for the kind held and a
// kind without a match fails to compile.
template <typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;
}  // namespace

// The root names itself as parent, so a walk up the parents has to stop at it rather than wait for
// an empty one.
const VelkFolder& rootItem() {
    // A function-local static is initialised exactly once, also when two threads ask first.
    static const VelkFolder root{std::string(containers::root), std::string(containers::root), "Velk", std::nullopt};
    return root;
}

std::string itemIdentifier(const Item& item) {
    return std::visit(Overloaded{
                          [](const VelkFolder& folder) { return folder.itemIdentifier.str(); },
                          [](const VelkFile& file) { return std::string(filePrefix) + file.fileID; },
                      },
                      item);
}

// A folder's stored text is viewed directly and `scratch` stays untouched; only a file needs the
// prefix put in front, reusing the capacity of earlier calls.
std::string_view itemIdentifier(const Item& item, std::string& scratch) {
    if (const auto* folder = std::get_if<VelkFolder>(&item)) return folder->itemIdentifier.view();
    scratch.assign(filePrefix);
    scratch.append(std::get<VelkFile>(item).fileID.view());
    return scratch;
}

// The lambda's return type is spelled out because plain deduction would return a copy, leaving the
// reference to a text already gone. The result lasts only as long as the item.
const SharedText& parentItemIdentifier(const Item& item) {
    return std::visit([](const auto& value) -> const SharedText& { return value.parentItemIdentifier; }, item);
}

const SharedText& filename(const Item& item) {
    return std::visit([](const auto& value) -> const SharedText& { return value.filename; }, item);
}

std::string_view contentType(const Item& item) {
    return std::visit(Overloaded{
                          [](const VelkFolder&) { return uniform_types::folder; },
                          [](const VelkFile& file) {
                              auto type = uniform_types::typeForFilenameExtension(file.ext, uniform_types::data);
                              return type ? type->identifier : uniform_types::data;
                          },
                      },
                      item);
}

// Empty for a folder, and also for a file without a known size, so empty alone does not tell the
// two apart.
std::optional<std::int64_t> documentSize(const Item& item) {
    if (const auto* file = std::get_if<VelkFile>(&item)) return file->size;
    return std::nullopt;
}

std::optional<Date> contentModificationDate(const Item& item) {
    if (const auto* file = std::get_if<VelkFile>(&item)) return file->modified;
    return std::nullopt;
}

std::optional<Date> creationDate(const Item& item) {
    // The service keeps no creation time; the latest version's time stands in for it.
    return contentModificationDate(item);
}

std::uint64_t capabilities(const Item&) { return capabilityAllowsReading; }

// A folder's content version is the constant "1", so only a new name changes its version. A file
// of version 3 named a.txt in folder:Loose gives "v3" and "a.txt|folder:Loose": new content
// changes the first, a rename or move the second. The host's hand-written path for plain texts
// builds the same file strings and must be changed along with this.
ItemVersion itemVersion(const Item& item) {
    return std::visit(Overloaded{
                          [](const VelkFolder& folder) { return ItemVersion{"1", folder.filename.str()}; },
                          [](const VelkFile& file) {
                              return ItemVersion{"v" + std::to_string(file.version),
                                                 file.filename + "|" + file.parentItemIdentifier};
                          },
                      },
                      item);
}

}  // namespace velk::files
