/*
 * Looks up one text in one compiled ICU bundle, opening and closing the bundle within the call.
 */
#include "common/text_bundles.h"

#include <memory>

#include <unicode/unistr.h>
#include <unicode/ures.h>

namespace velk::text_bundles {
namespace {

struct BundleCloser {
    void operator()(UResourceBundle* bundle) const { ures_close(bundle); }
};

}  // namespace

std::optional<std::string> text(const std::filesystem::path& directory, std::string_view bundleName,
                                std::string_view key) {
    // ICU takes an empty name as the root bundle, which is not what was asked for.
    if (bundleName.empty()) return std::nullopt;
    // ICU reads a bundle tree from a folder path that ends in a separator.
    const std::string tree = (directory / "").string();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UResourceBundle, BundleCloser> bundle(
        ures_openDirect(tree.c_str(), std::string(bundleName).c_str(), &status));
    if (U_FAILURE(status) || !bundle) return std::nullopt;
    int32_t length = 0;
    const UChar* found = ures_getStringByKey(bundle.get(), std::string(key).c_str(), &length, &status);
    if (U_FAILURE(status) || found == nullptr) return std::nullopt;
    std::string out;
    // `found` points into the bundle's own data, so it is converted before `bundle` closes at the
    // end of the scope.
    icu::UnicodeString(found, length).toUTF8String(out);
    return out;
}

}  // namespace velk::text_bundles
