#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "files/items.h"

// Reading the service's catalog answer into folders and files.
namespace velk::files {

class CatalogRecordReader;
enum class RecordWalk;

inline constexpr std::string_view looseFolderName = "Loose";

struct VelkCatalog {
    // One folder per distinct folder name among `files`, "Loose" last.
    std::vector<VelkFolder> folders;
    // Every accepted record, in answer order; a file ID may occur twice (look-ups take the first).
    std::vector<VelkFile> files;
    bool operator==(const VelkCatalog&) const = default;
};

// The folder a thread files into: the last path component of the trimmed thread, without
// a ".md" ending, ":" turned into "-"; "Loose" for no thread or nothing left.
std::string folderName(std::optional<std::string_view> thread);

// The display name of "Loose" for the first preferred language ("en" for none).
std::string looseFolderTitle(const std::vector<std::string>& preferredLanguages);

// One record of "files"; empty when the record is skipped, also when its file ID or folder
// name holds NUL.
std::optional<VelkFile> readFileRecord(const json::Object& record);

// The texts of one catalog, packed in one arena: one copy of each text many files hold
// alike (their folder, their extension), and the others as they come.
class TextPool {
public:
    SharedText intern(std::string_view text);
    TextArena& arena() { return arena_; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    };
    TextArena arena_;
    std::unordered_set<SharedText, Hash, Equal> texts_;
};

// The same, taking folder identifiers and extensions from `pool`.
std::optional<VelkFile> readFileRecord(const json::Object& record, TextPool* pool);

// Builds the catalog from the service's answer as its bytes arrive, without keeping them.
// A record member whose value cannot be read (a lone surrogate escape, a number beyond the
// range of a double) counts as missing, and only its record is affected.
//
// Given the catalog the answer most likely repeats (the last one read), records that repeat
// it in its order are only compared, not kept, until one differs: an answer that changed
// nothing costs no second catalog in memory while the first is still in use.
class CatalogReader {
public:
    explicit CatalogReader(std::shared_ptr<const VelkCatalog> likely = nullptr);
    ~CatalogReader();
    CatalogReader(const CatalogReader&) = delete;
    CatalogReader& operator=(const CatalogReader&) = delete;

    // False once the answer cannot be a catalog (the rest need not be read).
    bool feed(std::string_view bytes);
    // Empty when the answer is not JSON or its top level is not an object. A "files" member
    // that is missing or not an array of objects gives an empty catalog.
    std::optional<VelkCatalog> finish(const std::vector<std::string>& preferredLanguages);
    // The same, shared; the likely catalog itself when the answer gives that very catalog.
    std::shared_ptr<const VelkCatalog> finishShared(const std::vector<std::string>& preferredLanguages);

private:
    std::optional<VelkCatalog> build(RecordWalk walk, const std::vector<std::string>& preferredLanguages);
    void take(VelkFile file);
    // Keeps the likely catalog's records that were only compared so far, as read ones.
    void keepRepeated();

    // In pieces, moved into one vector of the exact size at the end: a growing vector
    // would hold up to twice the catalog's records, and both copies while it grows.
    std::vector<std::vector<VelkFile>> files_;
    std::size_t fileCount_ = 0;
    TextPool pool_;
    std::shared_ptr<const VelkCatalog> likely_;
    std::size_t repeated_ = 0;  // leading records equal to likely_'s, not kept
    bool differs_ = false;
    std::unique_ptr<CatalogRecordReader> records_;
};

// The whole catalog answer at once, read as CatalogReader reads it.
std::optional<VelkCatalog> readCatalog(std::string_view body, const std::vector<std::string>& preferredLanguages);

// Folders for the files' folder names, unique and in display order (Finder order: digits
// by value, letter case ignored; "Loose" always last).
std::vector<VelkFolder> foldersFor(const std::vector<VelkFile>& files, const std::string& looseTitle);

}  // namespace velk::files
