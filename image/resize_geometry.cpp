/*
 * Turns a size typed as text into a ResizeGeometry, and that geometry plus a picture's size into a
 * ResizePlan. It is arithmetic only and touches no pixels. ParseResizeGeometry strips the trailing
 * flags, then reads either a percentage or one or two sides, where a side of 0 stands for one not
 * given; PlanResize relies on that meaning when it chooses the scale.
 */
#include "image/resize_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "image/raster_image.h"

namespace velmora {

namespace {

constexpr std::string_view kForms = "W, xH, WxH, WxH^ or N%, with > to only shrink";

std::string NotAGeometry(std::string_view text) {
    return "'" + std::string(text) + "' is not a size (" + std::string(kForms) + ")";
}

// Refusing empty text is what turns away "800x", whose height is announced but missing.
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The largest side a picture can have when the other is 1: four bytes a pixel in 4 GiB.
bool SidesFit(uint64_t width, uint64_t height) {
    // A side left free counts as 1 pixel here, because its real length depends on the picture and
    // is only known in PlanResize.
    return PixelByteCount(static_cast<int64_t>(std::max<uint64_t>(width, 1)),
                          static_cast<int64_t>(std::max<uint64_t>(height, 1)), 32) <= kMaxPixelBytes &&
           width <= INT32_MAX && height <= INT32_MAX;
}

uint32_t Rounded(double value) {
    // Written as a negated comparison so that NaN, which compares false, also ends up here and not
    // in lround.
    if (!(value < static_cast<double>(UINT32_MAX))) return UINT32_MAX;
    // A thin picture keeps at least one pixel: 2 rows scaled by 0.1 round to 0 and become 1.
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(value)));
}

}  // namespace

std::string ParseResizeGeometry(std::string_view text, ResizeGeometry& geometry) {
    const std::string quoted = "'" + std::string(text) + "'";
    // Filled apart from `geometry`, so the error returns below leave the caller's value as it was.
    ResizeGeometry read;
    // --crop and --shrink-only may come before the geometry.
    read.crop = geometry.crop;
    read.shrinkOnly = geometry.shrinkOnly;
    std::string_view body = text;
    // The flags may follow in either order, as ImageMagick takes them.
    bool cover = false;
    while (!body.empty() && (body.back() == '>' || body.back() == '^')) {
        (body.back() == '>' ? read.shrinkOnly : cover) = true;
        body.remove_suffix(1);
    }
    // Text that is empty or only flags stops here, before body.back() is called on it again.
    if (body.empty()) return NotAGeometry(text);
    // Tested ahead of the digit checks so that "-5x10" gets this message and not the general one.
    if (body.find('-') != std::string_view::npos) return quoted + ": a size cannot be negative";
    if (body.back() == '%') {
        body.remove_suffix(1);
        if (cover) return quoted + ": ^ needs both a width and a height (WxH^)";
        double percent = 0;
        const char* end = body.data() + body.size();
        const auto [stop, error] = std::from_chars(body.data(), end, percent, std::chars_format::fixed);
        // The end check refuses leftovers such as "50a%", and isfinite refuses "inf" and "nan",
        // which from_chars accepts.
        if (body.empty() || error != std::errc() || stop != end || !std::isfinite(percent))
            return NotAGeometry(text);
        if (percent <= 0) return quoted + ": a size of zero leaves no picture";
        // Past this even a 1 x 1 picture would not fit in a pixel store.
        if (percent > 1e7) return quoted + " is past the largest picture a pixel store holds";
        read.kind = ResizeGeometry::Kind::Percent;
        read.percent = percent;
        geometry = read;
        return {};
    }
    const size_t x = body.find_first_of("xX");
    // Without an x, substr takes the whole text: "800" is a width with a free height, while "x600"
    // leaves the width empty.
    const std::string_view widthText = body.substr(0, x);
    const std::string_view heightText = x == std::string_view::npos ? std::string_view() : body.substr(x + 1);
    const bool heightGiven = x != std::string_view::npos;
    if ((!widthText.empty() && !AllDigits(widthText)) || (heightGiven && !AllDigits(heightText)))
        return NotAGeometry(text);
    uint64_t sides[2] = {0, 0};
    const std::string_view texts[2] = {widthText, heightText};
    for (int i = 0; i < 2; ++i) {
        if (texts[i].empty()) continue;
        const auto [stop, error] =
            std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), sides[i]);
        // AllDigits has already vouched for the characters, so the error left is a number too
        // large for 64 bits.
        if (error != std::errc()) return quoted + " is past the largest picture a pixel store holds";
        // A typed zero has to be refused, or "0x600" would be taken for "x600".
        if (sides[i] == 0) return quoted + ": a size of zero leaves no picture";
    }
    if (!SidesFit(sides[0], sides[1]))
        return quoted + " is past the largest picture a pixel store holds (4 GiB of pixels)";
    if (cover && (sides[0] == 0 || sides[1] == 0))
        return quoted + ": ^ needs both a width and a height (WxH^)";
    read.kind = cover ? ResizeGeometry::Kind::Cover : ResizeGeometry::Kind::Fit;
    read.width = static_cast<uint32_t>(sides[0]);
    read.height = static_cast<uint32_t>(sides[1]);
    geometry = read;
    return {};
}

// Fitting 4000 x 3000 into 1920 x 1080 compares 0.48 with 0.36 and takes the smaller, giving 1440
// x 1080. Covering 256 x 256 takes the larger of 0.064 and 0.0853, giving 341 x 256 before a crop.
ResizePlan PlanResize(const ResizeGeometry& geometry, uint32_t width, uint32_t height) {
    ResizePlan plan;
    plan.scaledWidth = width;
    plan.scaledHeight = height;
    const double w = width;
    const double h = height;
    double scale = 1;
    switch (geometry.kind) {
        case ResizeGeometry::Kind::None:
            break;
        case ResizeGeometry::Kind::Percent:
            scale = geometry.percent / 100.0;
            break;
        case ResizeGeometry::Kind::Fit:
            if (geometry.width == 0) {
                scale = geometry.height / h;
            } else if (geometry.height == 0) {
                scale = geometry.width / w;
            } else {
                scale = std::min(geometry.width / w, geometry.height / h);
            }
            break;
        case ResizeGeometry::Kind::Cover:
            scale = std::max(geometry.width / w, geometry.height / h);
            break;
    }
    // A scale of 1 skips the rounding below, but a Cover crop still applies.
    if (geometry.shrinkOnly && scale > 1) scale = 1;
    if (geometry.kind != ResizeGeometry::Kind::None && scale != 1) {
        plan.scaledWidth = Rounded(w * scale);
        plan.scaledHeight = Rounded(h * scale);
        // The side the geometry named comes out exactly as named, whatever the rounding of the scale.
        if (geometry.kind == ResizeGeometry::Kind::Fit || geometry.kind == ResizeGeometry::Kind::Cover) {
            // Comparing doubles for equality works because the scale came from this very division.
            // The side that did not set the scale keeps its rounded value.
            if (geometry.width != 0 && scale == geometry.width / w) plan.scaledWidth = geometry.width;
            if (geometry.height != 0 && scale == geometry.height / h) plan.scaledHeight = geometry.height;
        }
    }
    plan.width = plan.scaledWidth;
    plan.height = plan.scaledHeight;
    if (geometry.kind == ResizeGeometry::Kind::Cover && geometry.crop) {
        // With shrinkOnly the scaled picture can be smaller than the geometry; the minimum keeps
        // the subtractions below from wrapping. A 300 x 100 picture covering 256 x 256 stays at
        // scale 1 and is cut to 256 x 100 with left 22.
        plan.width = std::min(plan.scaledWidth, geometry.width);
        plan.height = std::min(plan.scaledHeight, geometry.height);
        // When the overflow is odd, the extra pixel is cut from the right or bottom: 341 - 256 =
        // 85 gives left 42.
        plan.left = (plan.scaledWidth - plan.width) / 2;
        plan.top = (plan.scaledHeight - plan.height) / 2;
    }
    return plan;
}

}  // namespace velmora
