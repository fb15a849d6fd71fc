#include "convert/resize_step.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "image/orientation.h"
#include "image/resample.h"

namespace velmora {

namespace {

ResizePlan Swapped(ResizePlan plan) {
    std::swap(plan.scaledWidth, plan.scaledHeight);
    std::swap(plan.left, plan.top);
    std::swap(plan.width, plan.height);
    return plan;
}

}  // namespace

std::function<StoredSize(uint32_t, uint32_t, int)> LeastSizeFor(const ResizeGeometry& geometry) {
    return [geometry](uint32_t width, uint32_t height, int orientation) {
        const bool sideways = OrientationSwapsAxes(orientation);
        if (sideways) std::swap(width, height);
        ResizePlan plan = PlanResize(geometry, width, height);
        if (sideways) plan = Swapped(plan);
        // A reduced decode averages blocks, softer than the filter: half again the target is left
        // for the filter, so its kernel shapes the result (a JPEG at 50% is decoded whole; one
        // thumbnailed by 1/8 or more still decodes at 1/8).
        const auto room = [](uint32_t side) {
            return static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, (uint64_t{side} * 3 + 1) / 2));
        };
        return StoredSize{room(plan.scaledWidth), room(plan.scaledHeight)};
    };
}

Status ResizeForWriter(const ResizeGeometry& geometry, const HeaderInfo& header, int turn,
                       const ImageWriter& writer, const RasterImage& shown, RasterImage& resized,
                       const RasterImage** result) {
    *result = &shown;
    // The geometry speaks of the whole picture seen upright, whatever reduced size it was decoded at.
    uint32_t width = header.fullWidth != 0 ? header.fullWidth : header.width;
    uint32_t height = header.fullHeight != 0 ? header.fullHeight : header.height;
    // Turned pixels are seen as they are; unturned ones as their orientation tag shows them.
    const bool turned = turn != kOrientationUpright;
    const bool sideways = OrientationSwapsAxes(turned ? turn : header.metadata.orientation);
    if (sideways) std::swap(width, height);
    ResizePlan plan = PlanResize(geometry, width, height);
    // Pixels that travel on their side with the orientation tag are resized on their side.
    if (sideways && !turned) plan = Swapped(plan);
    const auto shownWidth = static_cast<uint32_t>(shown.Width());
    const auto shownHeight = static_cast<uint32_t>(shown.Height());
    if (plan.Unchanged(shownWidth, shownHeight)) return Status::Ok();
    // Filtered in the samples the writer takes: grey as grey, alpha kept only where it is
    // written; indexes and RGB555 words are filtered as the colours they stand for.
    const PixelLayout layout = writer.LayoutFor({shown.Depth(), shown.PaletteCount()});
    int depth = 24;
    if (layout.depth == 32 && shown.Depth() == 32) depth = 32;
    if (layout.depth == 8 && layout.paletteCount == 0) depth = 8;
    RasterImage scratch;
    const RasterImage* samples = InLayout(shown, depth, 0, scratch);
    if (samples == nullptr) return NoRoomFor(scratch.StoreFailure(), "a copy to resize");
    Status status = ResampleLanczos3(*samples, plan, resized);
    if (!status.IsOk()) return status;
    *result = &resized;
    return Status::Ok();
}

}  // namespace velmora
