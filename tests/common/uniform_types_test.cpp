#include "common/uniform_types.h"

#include <gtest/gtest.h>

namespace velk::uniform_types {
namespace {

TEST(UniformTypes, ExtensionsMapToTheirPreferredTypeWithoutRegardToCase) {
    struct Case {
        std::string_view extension;
        std::optional<std::string_view> type;
    };
    const Case cases[] = {
        {"pdf", "com.adobe.pdf"},
        {"PDF", "com.adobe.pdf"},
        {"jpg", "public.jpeg"},
        {"JPEG", "public.jpeg"},
        {"heic", "public.heic"},
        {"md", "net.daringfireball.markdown"},
        {"docx", "org.openxmlformats.wordprocessingml.document"},
        {"csv", "public.comma-separated-values-text"},
        {"zip", "public.zip-archive"},
        {"mov", "com.apple.quicktime-movie"},
        {"", std::nullopt},
        {"nosuchext", std::nullopt},
        {".pdf", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        auto type = typeForFilenameExtension(c.extension);
        EXPECT_EQ(type ? std::optional(type->identifier) : std::nullopt, c.type);
    }
}

TEST(UniformTypes, ConformanceIsReflexiveAndTransitive) {
    struct Case {
        std::string_view type;
        std::string_view parent;
        bool conforms;
    };
    const Case cases[] = {
        {"public.jpeg", "public.jpeg", true},
        {"public.jpeg", "public.image", true},
        {"public.jpeg", "public.data", true},
        {"public.jpeg", "public.item", true},
        {"public.jpeg", "public.content", true},
        {"public.heic", "public.image", true},
        {"public.utf8-plain-text", "public.text", true},
        {"net.daringfireball.markdown", "public.plain-text", true},
        {"public.file-url", "public.url", true},
        {"public.folder", "public.item", true},
        {"public.folder", "public.data", false},
        {"public.image", "public.jpeg", false},
        {"public.url", "public.text", false},
        {"org.openxmlformats.spreadsheetml.sheet", "public.archive", true},
        // Types the table does not know behave like unknown data.
        {"dyn.ah62d4rv4ge80", "dyn.ah62d4rv4ge80", true},
        {"dyn.ah62d4rv4ge80", "public.data", true},
        {"dyn.ah62d4rv4ge80", "public.item", true},
        {"dyn.ah62d4rv4ge80", "public.image", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " -> " + std::string(c.parent));
        EXPECT_EQ(conformsTo(c.type, c.parent), c.conforms);
    }
}

TEST(UniformTypes, LookupsByIdentifierAndPreferredExtension) {
    EXPECT_EQ(typeForIdentifier("public.png"), UniformType{"public.png"});
    EXPECT_EQ(typeForIdentifier("Public.PNG"), std::nullopt);
    EXPECT_EQ(preferredFilenameExtension("public.jpeg"), "jpeg");
    EXPECT_EQ(preferredFilenameExtension("public.image"), std::nullopt);
    EXPECT_EQ(preferredFilenameExtension("dyn.unknown"), std::nullopt);
    // Restricting to data keeps an extension from naming a non-data type.
    EXPECT_EQ(typeForFilenameExtension("pdf", data), UniformType{"com.adobe.pdf"});
    EXPECT_EQ(typeForFilenameExtension("pdf", image), std::nullopt);
}

}  // namespace
}  // namespace velk::uniform_types
