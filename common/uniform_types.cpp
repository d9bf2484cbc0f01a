/*
 * Answers questions about content types from one constant table: which type an identifier or
 * filename extension names, whether one type conforms to another, and which extension a type
 * prefers. The first lookup builds two hash maps over the table, and later lookups share them
 * read-only. Extension lookups lower the text, find the rows that claim it and take the first one
 * that conforms to the requested type. Conformance climbs from a row to its parents by name.
 * Returned identifiers and extensions are views into the table, so they do not depend on the
 * caller's strings.
 */
#include "common/uniform_types.h"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/text.h"

namespace velk::uniform_types {

namespace {

// One known type: its direct parents and its filename extensions, preferred one first.
// Empty entries pad the fixed-size lists.
struct Row {
    std::string_view identifier;
    // Parents are named by identifier, not by position, so a row may name one listed further down,
    // as "org.openxmlformats.openxml" does with "public.zip-archive".
    std::array<std::string_view, 3> parents;
    // An empty first entry means that the type has no extension, so real ones must come before the
    // padding. The C++ source row already fills all four places; a fifth needs a larger array.
    std::array<std::string_view, 4> extensions;
};

// Rows may be added; an extension claimed by two rows goes to the one listed first.
constexpr Row table[] = {
    // The roots and the physical hierarchy.
    {"public.item", {}, {}},
    {"public.content", {}, {}},
    {"public.data", {"public.item"}, {}},
    {"public.directory", {"public.item"}, {}},
    {"public.folder", {"public.directory"}, {}},
    {"com.apple.package", {"public.directory"}, {}},
    {"public.composite-content", {"public.content"}, {}},

    // Text.
    {"public.text", {"public.data", "public.content"}, {}},
    {"public.plain-text", {"public.text"}, {"txt", "text"}},
    {"public.utf8-plain-text", {"public.plain-text"}, {}},
    {"public.utf16-plain-text", {"public.plain-text"}, {}},
    {"net.daringfireball.markdown", {"public.plain-text"}, {"md", "markdown", "mdown"}},
    {"public.html", {"public.text"}, {"html", "htm", "shtml"}},
    {"public.xml", {"public.text"}, {"xml"}},
    {"public.json", {"public.text"}, {"json"}},
    {"public.yaml", {"public.text"}, {"yaml", "yml"}},
    {"public.css", {"public.text"}, {"css"}},
    {"public.rtf", {"public.text"}, {"rtf"}},
    {"com.apple.log", {"public.plain-text"}, {"log"}},
    {"public.delimited-values-text", {"public.text"}, {}},
    {"public.comma-separated-values-text", {"public.delimited-values-text"}, {"csv"}},
    {"public.tab-separated-values-text", {"public.delimited-values-text"}, {"tsv"}},
    {"public.vcard", {"public.text"}, {"vcf", "vcard"}},
    {"com.apple.ical.ics", {"public.text"}, {"ics"}},

    // Source code.
    {"public.source-code", {"public.plain-text"}, {}},
    {"public.script", {"public.source-code"}, {}},
    {"public.shell-script", {"public.script"}, {"sh", "command"}},
    {"public.python-script", {"public.script"}, {"py"}},
    {"public.ruby-script", {"public.script"}, {"rb"}},
    {"public.perl-script", {"public.script"}, {"pl", "pm"}},
    {"com.netscape.javascript-source", {"public.source-code"}, {"js", "mjs"}},
    {"public.c-source", {"public.source-code"}, {"c"}},
    {"public.c-header", {"public.source-code"}, {"h"}},
    {"public.c-plus-plus-source", {"public.source-code"}, {"cpp", "cc", "cxx", "c++"}},
    {"public.c-plus-plus-header", {"public.source-code"}, {"hpp", "hh", "hxx"}},
    {"public.objective-c-source", {"public.source-code"}, {"m"}},
    {"public.swift-source", {"public.source-code"}, {"swift"}},
    {"com.sun.java-source", {"public.source-code"}, {"java"}},
    {"org.rust-lang.source", {"public.source-code"}, {"rs"}},
    {"org.golang.go-source", {"public.source-code"}, {"go"}},

    // Links.
    {"public.url", {"public.data"}, {}},
    {"public.file-url", {"public.url"}, {}},

    // Images.
    {"public.image", {"public.data", "public.content"}, {}},
    {"public.jpeg", {"public.image"}, {"jpeg", "jpg", "jpe"}},
    {"public.png", {"public.image"}, {"png"}},
    {"com.compuserve.gif", {"public.image"}, {"gif"}},
    {"public.tiff", {"public.image"}, {"tiff", "tif"}},
    {"com.microsoft.bmp", {"public.image"}, {"bmp"}},
    {"com.microsoft.ico", {"public.image"}, {"ico"}},
    {"org.webmproject.webp", {"public.image"}, {"webp"}},
    {"public.heif-standard", {"public.image"}, {}},
    {"public.heic", {"public.heif-standard"}, {"heic"}},
    {"public.heif", {"public.heif-standard"}, {"heif"}},
    {"public.avif", {"public.image"}, {"avif"}},
    {"public.svg-image", {"public.image", "public.xml"}, {"svg"}},

    // Documents.
    {"com.adobe.pdf", {"public.data", "public.composite-content"}, {"pdf"}},
    {"public.spreadsheet", {"public.content"}, {}},
    {"public.presentation", {"public.composite-content"}, {}},
    {"org.openxmlformats.openxml", {"public.zip-archive"}, {}},
    {"org.openxmlformats.wordprocessingml.document", {"org.openxmlformats.openxml", "public.composite-content"}, {"docx"}},
    {"org.openxmlformats.spreadsheetml.sheet", {"org.openxmlformats.openxml", "public.spreadsheet"}, {"xlsx"}},
    {"org.openxmlformats.presentationml.presentation", {"org.openxmlformats.openxml", "public.presentation"}, {"pptx"}},
    {"com.microsoft.word.doc", {"public.data", "public.composite-content"}, {"doc"}},
    {"com.microsoft.excel.xls", {"public.data", "public.spreadsheet"}, {"xls"}},
    {"com.microsoft.powerpoint.ppt", {"public.data", "public.presentation"}, {"ppt"}},
    {"org.oasis-open.opendocument.text", {"public.zip-archive", "public.composite-content"}, {"odt"}},
    {"org.oasis-open.opendocument.spreadsheet", {"public.zip-archive", "public.spreadsheet"}, {"ods"}},
    {"org.idpf.epub-container", {"public.zip-archive", "public.composite-content"}, {"epub"}},

    // Archives.
    {"public.archive", {"public.data"}, {}},
    {"public.zip-archive", {"public.archive"}, {"zip"}},
    {"com.pkware.zip-archive", {"public.zip-archive"}, {}},
    {"public.tar-archive", {"public.archive"}, {"tar"}},
    {"org.gnu.gnu-zip-archive", {"public.archive"}, {"gz", "gzip", "tgz"}},
    {"public.bzip2-archive", {"public.archive"}, {"bz2"}},
    {"org.7-zip.7-zip-archive", {"public.archive"}, {"7z"}},

    // Audio and video.
    {"public.audiovisual-content", {"public.data", "public.content"}, {}},
    {"public.movie", {"public.audiovisual-content"}, {}},
    {"public.video", {"public.movie"}, {}},
    {"public.mpeg-4", {"public.movie"}, {"mp4", "mpeg4"}},
    {"com.apple.m4v-video", {"public.movie"}, {"m4v"}},
    {"com.apple.quicktime-movie", {"public.movie"}, {"mov", "qt"}},
    {"public.avi", {"public.movie"}, {"avi"}},
    {"org.webmproject.webm", {"public.movie"}, {"webm"}},
    {"org.matroska.mkv", {"public.movie"}, {"mkv"}},
    {"public.audio", {"public.audiovisual-content"}, {}},
    {"public.mp3", {"public.audio"}, {"mp3"}},
    {"public.mpeg-4-audio", {"public.mpeg-4", "public.audio"}, {"m4a"}},
    {"com.microsoft.waveform-audio", {"public.audio"}, {"wav", "wave"}},
    {"public.aiff-audio", {"public.audio"}, {"aiff", "aif"}},
    {"org.xiph.flac", {"public.audio"}, {"flac"}},
    {"org.xiph.ogg-audio", {"public.audio"}, {"ogg", "oga"}},
};

// Lookup maps over `table`. Keys and row pointers refer to its static storage, so the rows are not
// copied and the pointers do not expire.
struct Index {
    std::unordered_map<std::string_view, const Row*> byIdentifier;
    // Rows that share an extension are kept in table order, which is what gives the first listed
    // row precedence.
    std::unordered_map<std::string_view, std::vector<const Row*>> byExtension;
};

const Index& index() {
    // A local static is initialised once even when several threads arrive together, so the lookups
    // need no lock of their own.
    static const Index built = [] {
        Index index;
        for (const Row& row : table) {
            // emplace leaves an existing entry alone, so if an identifier were listed twice the
            // first row would answer for it.
            index.byIdentifier.emplace(row.identifier, &row);
            for (std::string_view extension : row.extensions)
                if (!extension.empty()) index.byExtension[extension].push_back(&row);
        }
        return index;
    }();
    return built;
}

const Row* rowFor(std::string_view identifier) {
    const auto& byIdentifier = index().byIdentifier;
    auto found = byIdentifier.find(identifier);
    return found == byIdentifier.end() ? nullptr : found->second;
}

// Extensions in the table are lower-case ASCII; anything longer cannot match.
std::optional<std::string> lowerASCII(std::string_view text) {
    // Bounds the copy made for a lookup; the longest extension in the table, "markdown", has 8
    // characters. A new extension of more than 16 would never be found unless this limit grew too.
    if (text.empty() || text.size() > 16) return std::nullopt;
    // A name before "::" is looked up only among namespaces, types and templates, so neither the
    // parameter `text` nor the header's constant `text` hides the namespace here.
    return text::loweredASCII(text);
}

// Searches depth first through the parents. "public.svg-image" against "public.text" first tries
// "public.image", whose parents lead only to "public.data", "public.item" and "public.content",
// then "public.xml", whose parent is "public.text", so the answer is true. Nothing records the
// rows already visited, so the parents in the table must not form a cycle, or the recursion would
// not end.
bool rowConformsTo(const Row& row, std::string_view parent) {
    if (row.identifier == parent) return true;
    for (std::string_view direct : row.parents) {
        if (direct.empty()) continue;
        const Row* next = rowFor(direct);
        // A parent without a row of its own can still match by name, but nothing is known above
        // it.
        if (next ? rowConformsTo(*next, parent) : direct == parent) return true;
    }
    return false;
}

}  // namespace

std::optional<UniformType> typeForIdentifier(std::string_view identifier) {
    const Row* row = rowFor(identifier);
    if (!row) return std::nullopt;
    // Takes the identifier from the row, not from the argument, whose storage may be gone before
    // the result is used.
    return UniformType{row->identifier};
}

std::optional<UniformType> typeForFilenameExtension(std::string_view extension) {
    // The filter `item` still applies: a row with an extension must reach "public.item" to be
    // found here. "public.spreadsheet" reaches only "public.content", which is why the "xlsx" row
    // also names "org.openxmlformats.openxml" as a parent.
    return typeForFilenameExtension(extension, item);
}

std::optional<UniformType> typeForFilenameExtension(std::string_view extension, std::string_view conformingTo) {
    auto lower = lowerASCII(extension);
    if (!lower) return std::nullopt;
    const auto& byExtension = index().byExtension;
    auto found = byExtension.find(*lower);
    if (found == byExtension.end()) return std::nullopt;
    // "JPG" is looked up as "jpg" and finds "public.jpeg"; with "public.image" as the filter it is
    // returned, with "public.text" the loop runs out and nothing is.
    for (const Row* row : found->second)
        if (rowConformsTo(*row, conformingTo)) return UniformType{row->identifier};
    return std::nullopt;
}

bool conformsTo(std::string_view type, std::string_view parent) {
    // Comes before the table lookup so that a type without a row still conforms to itself.
    if (type == parent) return true;
    if (const Row* row = rowFor(type)) return rowConformsTo(*row, parent);
    // A type without a row counts as plain data: it conforms to "public.data" and "public.item",
    // but not to "public.content".
    return parent == item || parent == data;
}

std::optional<std::string_view> preferredFilenameExtension(std::string_view type) {
    const Row* row = rowFor(type);
    // Only the type's own row counts: "public.utf8-plain-text" gives nothing although its parent
    // "public.plain-text" has "txt".
    if (!row || row->extensions.front().empty()) return std::nullopt;
    return row->extensions.front();
}

}  // namespace velk::uniform_types
