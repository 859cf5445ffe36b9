#pragma once

// The colour step of every decoder: decoded 8-bit samples in, what a viewer shows out, 8-bit
// sRGB with any transparency composited over black. An embedded colour profile is converted to
// sRGB with lcms2 (perceptual intent); a build without lcms2 converts RGB profiles with Qt's
// colour spaces and shows other profiles as they are stored. Images without a profile pay
// nothing but the alpha blend and the grey spread they always needed.
//
// No Qt type crosses this header: the image library module compiles it too.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velloria {

// How the decoded samples of one pixel lie, 8 bits each.
enum class SampleLayout {
    Grey,
    GreyAlpha,
    Rgb,
    Rgba,
    Cmyk,         // 0 = no ink
    CmykInverted, // 255 = no ink, as Adobe's JPEGs store it
};

int sample_channels(SampleLayout layout);

class ColourConverter {
public:
    // `profile` is the image's embedded ICC profile, empty for none. A profile that cannot be
    // read, or that is for another kind of samples (a CMYK profile on RGB), is not applied;
    // note() says why.
    ColourConverter(SampleLayout layout, const std::uint8_t* profile, std::size_t profile_size);
    ColourConverter(SampleLayout layout, const std::vector<std::uint8_t>& profile)
        : ColourConverter(layout, profile.data(), profile.size())
    {
    }
    ~ColourConverter();
    ColourConverter(const ColourConverter&) = delete;
    ColourConverter& operator=(const ColourConverter&) = delete;

    SampleLayout layout() const { return layout_; }
    int channels() const { return sample_channels(layout_); }
    // A profile is applied.
    bool converts_colour() const { return transform_ != nullptr; }
    // RGB samples that pass unchanged: the decoder may write them straight to their place.
    bool passes_through() const { return !transform_ && layout_ == SampleLayout::Rgb; }
    const std::string& note() const { return note_; }

    // `pixels` pixels of `in` (channels() bytes each) to RGB at `out` (3 bytes each). in and
    // out must not overlap unless passes_through().
    void to_rgb(const std::uint8_t* in, std::uint8_t* out, int pixels) const;

private:
    struct Transform;
    SampleLayout layout_;
    std::unique_ptr<Transform> transform_;
    std::string note_;
};

// An ICC profile standing for a PNG's gAMA chunk (`file_gamma`, as stored / 100000) and its cHRM
// chunk (`chromaticities`: white x, y, red x, y, green x, y, blue x, y; null for sRGB's), for
// grey samples when `grey`. Empty when they describe sRGB closely enough, are unusable, or
// cannot be made in this build.
std::vector<std::uint8_t> profile_from_png_chunks(double file_gamma, const double* chromaticities, bool grey);

// Whether this build converts colour profiles with lcms2.
bool colour_profiles_use_lcms2();

} // namespace velloria
