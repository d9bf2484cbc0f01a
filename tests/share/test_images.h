#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/property_value.h"
#include "tests/support/fake_platform.h"  // readFile

// Photos made at run time. Every image is split in two halves: red on the left of the stored
// pixels, blue on the right, so a test can tell which way the pixels ended up.
namespace velk::testing {

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// A JPEG with an EXIF orientation tag (1 = upright, 6 = to be turned 90° clockwise).
void makeJPEG(const std::filesystem::path& file, int width, int height, int orientation = 1);
// Any format libvips saves by the file's extension (PNG, WebP, GIF, TIFF, ...).
void makeImage(const std::filesystem::path& file, int width, int height);
// A HEIC whose rotation and mirror boxes stand for the EXIF orientation given.
void makeHEIC(const std::filesystem::path& file, int width, int height, int orientation = 1);

// libvips' built-in Display P3 ICC profile.
Bytes displayP3Profile();
// How an image says what its colour values mean.
enum class ColourTag {
    none,                 // no profile: sRGB
    profile,              // an embedded ICC profile
    displayP3CodePoints,  // HEIC only: Display P3 as nclx code points, as phones store photos
};
// A JPEG, PNG or HEIC (by the extension) of one flat colour whose stored values are `colour`,
// tagged as `tag` says (with `profile` for ColourTag::profile).
void makeFlatImage(const std::filesystem::path& file, int width, int height, Rgb colour, ColourTag tag,
                   const Bytes& profile = {});
// makeFlatImage tagged with `profile`; an empty profile makes a HEIC tagged by nclx code points.
void makeTaggedImage(const std::filesystem::path& file, int width, int height, Rgb colour, const Bytes& profile);
// The colours a colour-managed viewer shows for values stored in Display P3, in sRGB, colours
// outside sRGB clipped. Worked out from the colour spaces' own definitions, not by the
// library under test.
Rgb displayP3InSRGB(const Rgb& stored);
// The ICC profile embedded in encoded image bytes; empty when there is none.
Bytes embeddedProfile(const Bytes& encoded);

// What a decoder (libvips, orientation left as stored) finds in encoded bytes or a file.
struct DecodedImage {
    int width = 0;
    int height = 0;
    // The EXIF orientation tag; empty when there is none.
    std::optional<int> orientation;
    Rgb pixel(int x, int y) const;
    Bytes rgb;  // interleaved, 3 bytes a pixel
};
DecodedImage decode(const Bytes& jpeg);
DecodedImage decodeFile(const std::filesystem::path& file);


bool isRed(const Rgb& pixel);
bool isBlue(const Rgb& pixel);

}  // namespace velk::testing
