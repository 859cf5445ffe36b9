/*
 * Converts 8-bit grey, RGB or CMYK samples to 8-bit sRGB and flattens alpha over black. The
 * ColourConverter constructor turns an embedded ICC profile into a transform, which to_rgb then
 * applies to runs of pixels; without a transform the colours are taken as stored. A rejected
 * profile leaves its reason in note_ and does not stop the conversion. profile_from_png_chunks
 * builds ICC bytes, of the kind the constructor reads, from a gamma and chromaticities. One of two
 * implementations is compiled: lcms2 with a table shortcut for matrix profiles, or Qt's colour
 * spaces for RGB alone.
 */
#include "engine/colour_profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if VELLORIA_HAVE_LCMS2
#include <lcms2.h>
#else
#include <QByteArray>
#include <QColorSpace>
#include <QColorTransform>
#include <QPointF>
#endif

namespace velloria {

namespace {

// Over black: what a viewer shows of a pixel with this alpha.
inline std::uint8_t over_black(unsigned c, unsigned a)
{
    // Adding 127 rounds to the nearest level: 200 at alpha 128 gives 25727 / 255 = 100. Alpha 255
    // returns c unchanged and alpha 0 gives black.
    return std::uint8_t((c * a + 127) / 255);
}

// Alpha composited over black, in place on RGBA or grey-alpha samples gathered into RGB.
void blend_rgba(const std::uint8_t* in, std::uint8_t* out, int pixels)
{
    // The output advances three bytes for four read, so when both start at the same address no
    // write reaches a sample that is still to be read.
    for (int i = 0; i < pixels; ++i, in += 4, out += 3) {
        const unsigned a = in[3];
        out[0] = over_black(in[0], a);
        out[1] = over_black(in[1], a);
        out[2] = over_black(in[2], a);
    }
}

// The colours as stored, without a profile.
void plain_to_rgb(SampleLayout layout, const std::uint8_t* in, std::uint8_t* out, int pixels)
{
    switch (layout) {
    case SampleLayout::Grey:
        // Three bytes are written for each one read, so a row cannot be expanded within its own
        // buffer.
        for (int i = 0; i < pixels; ++i, out += 3)
            out[0] = out[1] = out[2] = in[i];
        break;
    case SampleLayout::GreyAlpha:
        for (int i = 0; i < pixels; ++i, in += 2, out += 3)
            out[0] = out[1] = out[2] = over_black(in[0], in[1]);
        break;
    case SampleLayout::Rgb:
        if (in != out)
            std::memmove(out, in, std::size_t(pixels) * 3);
        break;
    case SampleLayout::Rgba: blend_rgba(in, out, pixels); break;
    case SampleLayout::Cmyk:
    case SampleLayout::CmykInverted:
        // Naive ink to light; decoders give CMYK without a profile to the image library, whose
        // built-in CMYK profile does better.
        for (int i = 0; i < pixels; ++i, in += 4, out += 3) {
            // Both forms are brought to light values, where 255 means no ink. Plain C = 55 and K =
            // 105 become 200 and 150, and 200 * 150 / 255 rounds to 118.
            const bool inverted = layout == SampleLayout::CmykInverted;
            const unsigned k = inverted ? in[3] : 255u - in[3];
            for (int c = 0; c < 3; ++c)
                out[c] = std::uint8_t(((inverted ? in[c] : 255u - in[c]) * k + 127) / 255);
        }
        break;
    }
}

// Pairs of x and y in the order white, red, green, blue. A caller's chrm is indexed the same way.
constexpr double kSrgbChromaticities[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};

// 1/2.2 with sRGB's primaries is how most writers say sRGB.
bool describes_srgb(double file_gamma, const double* chrm)
{
    // Without chromaticities the primaries count as sRGB's and the gamma alone decides. The
    // tolerance around 0.4545 accepts a file gamma of 0.45 and rejects 0.46.
    bool primaries = true;
    for (int i = 0; chrm && i < 8; ++i)
        primaries = primaries && std::abs(chrm[i] - kSrgbChromaticities[i]) < 0.0011;
    return primaries && std::abs(file_gamma - 1.0 / 2.2) < 0.0046;
}

bool has_alpha(SampleLayout layout)
{
    return layout == SampleLayout::GreyAlpha || layout == SampleLayout::Rgba;
}

} // namespace

int sample_channels(SampleLayout layout)
{
    switch (layout) {
    case SampleLayout::Grey: return 1;
    case SampleLayout::GreyAlpha: return 2;
    case SampleLayout::Rgb: return 3;
    case SampleLayout::Rgba:
    case SampleLayout::Cmyk:
    case SampleLayout::CmykInverted: return 4;
    }
    return 3;
}

#if VELLORIA_HAVE_LCMS2

bool colour_profiles_use_lcms2()
{
    return true;
}

// RGB profiles made of three curves and a matrix (nearly every camera and editor profile): the
// same conversion as lcms2's, computed from tables several times faster than its general path.
struct MatrixShaper {
    static constexpr int kEncodeSteps = 1 << 14;
    float linear[3][256];                  // each input channel's curve, sampled
    float matrix[3][3];                    // to linear sRGB
    std::uint8_t encode[kEncodeSteps + 1]; // linear sRGB [0, 1] to 8-bit sRGB

    // Values outside sRGB are clamped, which keeps the index within 0 to kEncodeSteps; 0.5 looks
    // up entry 8192. All three inputs are read before the first write, so in and out may be the
    // same pixel.
    void pixel(const std::uint8_t* in, std::uint8_t* out) const
    {
        const float r = linear[0][in[0]], g = linear[1][in[1]], b = linear[2][in[2]];
        for (int c = 0; c < 3; ++c) {
            const float v = matrix[c][0] * r + matrix[c][1] * g + matrix[c][2] * b;
            out[c] = encode[v <= 0.f ? 0 : v >= 1.f ? kEncodeSteps : int(v * kEncodeSteps + 0.5f)];
        }
    }
};

// Owns the lcms2 handle. With alpha set, the handle writes RGBA that still has to be blended,
// while fast handles colour only and leaves the alpha to to_rgb.
struct ColourConverter::Transform {
    cmsHTRANSFORM handle = nullptr;
    std::unique_ptr<MatrixShaper> fast; // where it agrees with the transform
    bool alpha = false;
    ~Transform()
    {
        if (handle)
            cmsDeleteTransform(handle);
    }
};

namespace {

cmsUInt32Number lcms_input(SampleLayout layout)
{
    switch (layout) {
    case SampleLayout::Grey: return TYPE_GRAY_8;
    case SampleLayout::GreyAlpha: return TYPE_GRAYA_8;
    case SampleLayout::Rgb: return TYPE_RGB_8;
    case SampleLayout::Rgba: return TYPE_RGBA_8;
    case SampleLayout::Cmyk: return TYPE_CMYK_8;
    case SampleLayout::CmykInverted: return TYPE_CMYK_8_REV;
    }
    return TYPE_RGB_8;
}

// Alpha and inverted ink belong to the sample format, not to the profile, so both forms of a
// colour space share one signature.
cmsColorSpaceSignature lcms_space(SampleLayout layout)
{
    switch (layout) {
    case SampleLayout::Grey:
    case SampleLayout::GreyAlpha: return cmsSigGrayData;
    case SampleLayout::Rgb:
    case SampleLayout::Rgba: return cmsSigRgbData;
    case SampleLayout::Cmyk:
    case SampleLayout::CmykInverted: return cmsSigCmykData;
    }
    return cmsSigRgbData;
}

// Closes the handle on every way out of a scope. It must not be copied, as both copies would close
// the same handle.
struct Profile {
    cmsHPROFILE handle = nullptr;
    ~Profile()
    {
        if (handle)
            cmsCloseProfile(handle);
    }
};

// lcms2 reports through a process-wide handler; a damaged profile is a note, not a message on
// the console.
void quiet(cmsContext, cmsUInt32Number, const char*) {}

double srgb_encode(double linear)
{
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

// The tables of a matrix-shaper RGB profile, read through lcms2 itself (its curves, and its
// conversion of each primary to linear sRGB); null for any other profile, or where the tables
// are more than a level off lcms2's 8-bit transform anywhere on a 17-step grid.
std::unique_ptr<MatrixShaper> matrix_shaper(cmsHPROFILE in, cmsHTRANSFORM reference)
{
    if (!cmsIsMatrixShaper(in) || cmsGetColorSpace(in) != cmsSigRgbData)
        return nullptr;
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    auto fast = std::make_unique<MatrixShaper>();
    for (int c = 0; c < 3; ++c) {
        // The curve remains the property of the profile and must not be freed here.
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(in, curves[c]));
        if (!curve)
            return nullptr;
        for (int v = 0; v < 256; ++v)
            fast->linear[c][v] = cmsEvalToneCurveFloat(curve, float(v) / 255.f);
    }
    // Linear sRGB: sRGB's primaries and white with straight curves.
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* straight = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* three[3] = {straight, straight, straight};
    const Profile linear_srgb{cmsCreateRGBProfile(&d65, &primaries, three)};
    // The new profile holds its own copies, so the curve is freed here, and once only, although it
    // was passed three times.
    cmsFreeToneCurve(straight);
    if (!linear_srgb.handle)
        return nullptr;
    // Float samples are not clipped to 0 to 1, so the negative matrix entries of a primary outside
    // sRGB survive.
    cmsHTRANSFORM to_linear = cmsCreateTransform(in, TYPE_RGB_FLT, linear_srgb.handle, TYPE_RGB_FLT, INTENT_PERCEPTUAL,
                                                 cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    if (!to_linear)
        return nullptr;
    // Sending one channel at full strength through the conversion yields its matrix column,
    // already multiplied by the end of that channel's curve. pixel() multiplies by the curve
    // again, so it is divided out: a column value of 0.49 with a curve ending at 0.98 is stored as
    // 0.5. A curve ending at zero is divided by 1 instead.
    for (int c = 0; c < 3; ++c) {
        float unit[3] = {0, 0, 0};
        float column[3];
        unit[c] = 1.f;
        cmsDoTransform(to_linear, unit, column, 1);
        const float scale = fast->linear[c][255] > 0.f ? fast->linear[c][255] : 1.f;
        for (int row = 0; row < 3; ++row)
            fast->matrix[row][c] = column[row] / scale;
    }
    cmsDeleteTransform(to_linear);
    // Entry 8192 stands for linear 0.5, which encodes to about 0.7354 and is stored as 188. The
    // extra last entry holds exactly 1.0.
    for (int i = 0; i <= MatrixShaper::kEncodeSteps; ++i)
        fast->encode[i] = std::uint8_t(std::lround(255.0 * srgb_encode(double(i) / MatrixShaper::kEncodeSteps)));
    std::uint8_t grid[17 * 17 * 17 * 3];
    std::uint8_t* p = grid;
    for (int r = 0; r < 17; ++r)
        for (int g = 0; g < 17; ++g)
            for (int b = 0; b < 17; ++b, p += 3) {
                // Steps of 16 arrive at 256 for index 16, which is capped so that full intensity
                // is compared as well.
                p[0] = std::uint8_t(std::min(255, r * 16));
                p[1] = std::uint8_t(std::min(255, g * 16));
                p[2] = std::uint8_t(std::min(255, b * 16));
            }
    std::uint8_t want[sizeof grid];
    cmsDoTransform(reference, grid, want, 17 * 17 * 17);
    // One level of difference passes as rounding. A single channel two levels off in any of the
    // 4913 colours discards the tables, and the profile stays with the general transform.
    for (int i = 0; i < 17 * 17 * 17; ++i) {
        std::uint8_t got[3];
        fast->pixel(grid + i * 3, got);
        for (int c = 0; c < 3; ++c) {
            if (std::abs(int(got[c]) - int(want[i * 3 + c])) > 1)
                return nullptr;
        }
    }
    return fast;
}

} // namespace

// Each early return leaves transform_ null, which makes to_rgb use the stored colours. A missing
// profile sets no note, since nothing went wrong.
ColourConverter::ColourConverter(SampleLayout layout, const std::uint8_t* profile, std::size_t size) : layout_(layout)
{
    if (!profile || size == 0)
        return;
    // The static initialiser installs the handler once, at the first converter that is given a
    // profile, even when several threads construct converters.
    static const bool silenced = (cmsSetLogErrorHandler(quiet), true);
    (void)silenced;
    const Profile in{cmsOpenProfileFromMem(profile, cmsUInt32Number(size))};
    if (!in.handle) {
        note_ = "the embedded colour profile cannot be read";
        return;
    }
    // Must come before the transform is made: lcms_input describes the samples by layout, and a
    // grey profile, for example, has a different number of channels from RGB samples.
    if (cmsGetColorSpace(in.handle) != lcms_space(layout)) {
        note_ = "the embedded colour profile is for another kind of samples";
        return;
    }
    // Both profiles are closed when the constructor ends; an lcms2 transform no longer needs them
    // once it exists.
    const Profile srgb{cmsCreate_sRGBProfile()};
    auto transform = std::make_unique<Transform>();
    transform->alpha = has_alpha(layout);
    // No cache: the transform is used from the decoding thread only, but a cache of one pixel
    // would be the only state it keeps.
    transform->handle =
        cmsCreateTransform(in.handle, lcms_input(layout), srgb.handle, transform->alpha ? TYPE_RGBA_8 : TYPE_RGB_8,
                           INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE | (transform->alpha ? cmsFLAGS_COPY_ALPHA : 0));
    if (!transform->handle) {
        note_ = "the embedded colour profile cannot be converted to sRGB";
        return;
    }
    if (layout == SampleLayout::Rgb || layout == SampleLayout::Rgba) {
        // Checked against the 8-bit transform of the same profile, without alpha.
        cmsHTRANSFORM reference = transform->alpha ? cmsCreateTransform(in.handle, TYPE_RGB_8, srgb.handle, TYPE_RGB_8,
                                                                        INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE)
                                                   : transform->handle;
        // If no reference could be made, the tables are left out and the general transform does
        // all the work.
        if (reference) {
            transform->fast = matrix_shaper(in.handle, reference);
            // Without alpha the reference is the handle itself, which transform still owns, so
            // only a separate one is deleted.
            if (reference != transform->handle)
                cmsDeleteTransform(reference);
        }
    }
    transform_ = std::move(transform);
}

void ColourConverter::to_rgb(const std::uint8_t* in, std::uint8_t* out, int pixels) const
{
    if (!transform_) {
        plain_to_rgb(layout_, in, out, pixels);
        return;
    }
    if (const MatrixShaper* fast = transform_->fast.get()) {
        if (!transform_->alpha) {
            for (int i = 0; i < pixels; ++i)
                fast->pixel(in + std::size_t(i) * 3, out + std::size_t(i) * 3);
        } else {
            // Alpha is applied after the conversion, to sRGB values, in the same order as the
            // general path below.
            for (int i = 0; i < pixels; ++i, in += 4, out += 3) {
                fast->pixel(in, out);
                for (int c = 0; c < 3; ++c)
                    out[c] = over_black(out[c], in[3]);
            }
        }
        return;
    }
    if (!transform_->alpha) {
        cmsDoTransform(transform_->handle, in, out, cmsUInt32Number(pixels));
        return;
    }
    // Converted with its alpha in small pieces, then blended: no buffer as large as a row.
    constexpr int kPiece = 256;
    // Grey-alpha input also arrives here as RGBA. The alpha that blend_rgba reads is there only
    // because the transform was made with cmsFLAGS_COPY_ALPHA.
    std::uint8_t rgba[kPiece * 4];
    const int in_step = sample_channels(layout_);
    // A row of 600 pixels is handled as 256, 256 and 88.
    for (int done = 0; done < pixels; done += kPiece) {
        const int n = std::min(kPiece, pixels - done);
        cmsDoTransform(transform_->handle, in + std::size_t(done) * std::size_t(in_step), rgba, cmsUInt32Number(n));
        blend_rgba(rgba, out + std::size_t(done) * 3, n);
    }
}

// An empty result means that no profile is needed or none could be made; the constructor treats
// size 0 as no profile.
std::vector<std::uint8_t> profile_from_png_chunks(double file_gamma, const double* chrm, bool grey)
{
    // Written as a negated range so that NaN is rejected too, and 1.0 / file_gamma stays finite.
    if (!(file_gamma > 0.01 && file_gamma < 100.0))
        return {};
    if (describes_srgb(file_gamma, chrm))
        return {};
    const double* c = chrm ? chrm : kSrgbChromaticities;
    // file_gamma is the exponent from light to sample, whereas a profile curve leads from sample
    // to light, hence the inverse: 0.5 becomes an exponent of 2.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0 / file_gamma);
    if (!curve)
        return {};
    const cmsCIExyY white{c[0], c[1], 1.0};
    cmsHPROFILE profile = nullptr;
    if (grey) {
        profile = cmsCreateGrayProfile(&white, curve);
    } else {
        const cmsCIExyYTRIPLE primaries{{c[2], c[3], 1.0}, {c[4], c[5], 1.0}, {c[6], c[7], 1.0}};
        cmsToneCurve* curves[3] = {curve, curve, curve};
        profile = cmsCreateRGBProfile(&white, &primaries, curves);
    }
    cmsFreeToneCurve(curve);
    std::vector<std::uint8_t> out;
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only reports the size; the second writes the bytes. A
    // failed write clears the vector, so no half-written profile is returned.
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        out.resize(size);
        if (!cmsSaveProfileToMem(profile, out.data(), &size))
            out.clear();
    }
    if (profile)
        cmsCloseProfile(profile);
    return out;
}

#else // no lcms2: Qt's colour spaces, RGB profiles only

bool colour_profiles_use_lcms2()
{
    return false;
}

struct ColourConverter::Transform {
    QColorTransform transform;
};

ColourConverter::ColourConverter(SampleLayout layout, const std::uint8_t* profile, std::size_t size) : layout_(layout)
{
    if (!profile || size == 0)
        return;
    if (layout != SampleLayout::Rgb && layout != SampleLayout::Rgba) {
        note_ = "colour profiles of grey and CMYK samples are not converted in this build";
        return;
    }
    const QColorSpace space =
        QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(profile), qsizetype(size)));
    if (!space.isValid()) {
        note_ = "the embedded colour profile cannot be read";
        return;
    }
    // An sRGB profile needs no conversion: transform_ stays null without a note, and rows take the
    // cheaper plain path.
    if (space == QColorSpace(QColorSpace::SRgb))
        return;
    transform_ = std::make_unique<Transform>(Transform{space.transformationToColorSpace(QColorSpace::SRgb)});
}

void ColourConverter::to_rgb(const std::uint8_t* in, std::uint8_t* out, int pixels) const
{
    if (!transform_) {
        plain_to_rgb(layout_, in, out, pixels);
        return;
    }
    const int step = sample_channels(layout_);
    for (int i = 0; i < pixels; ++i, in += step, out += 3) {
        // The colour is mapped as an opaque pixel and its alpha applied afterwards. For RGB the
        // alpha of 255 makes over_black return the colour unchanged.
        const QRgb c = transform_->transform.map(qRgb(in[0], in[1], in[2]));
        const unsigned a = layout_ == SampleLayout::Rgba ? in[3] : 255u;
        out[0] = over_black(unsigned(qRed(c)), a);
        out[1] = over_black(unsigned(qGreen(c)), a);
        out[2] = over_black(unsigned(qBlue(c)), a);
    }
}

std::vector<std::uint8_t> profile_from_png_chunks(double file_gamma, const double* chrm, bool grey)
{
    // Grey gets no profile here because this build's constructor converts RGB layouts only and
    // would answer with a note.
    if (grey || !(file_gamma > 0.01 && file_gamma < 100.0))
        return {};
    if (describes_srgb(file_gamma, chrm))
        return {};
    const double* c = chrm ? chrm : kSrgbChromaticities;
    const QColorSpace space(QPointF(c[0], c[1]), QPointF(c[2], c[3]), QPointF(c[4], c[5]), QPointF(c[6], c[7]),
                            QColorSpace::TransferFunction::Gamma, float(1.0 / file_gamma));
    const QByteArray icc = space.iccProfile();
    return std::vector<std::uint8_t>(icc.begin(), icc.end());
}

#endif

// Defined below both forms of Transform because destroying transform_ needs the complete type.
ColourConverter::~ColourConverter() = default;

} // namespace velloria
