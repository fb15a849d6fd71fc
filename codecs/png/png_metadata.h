#pragma once

#include <string>
#include <vector>

#include "image/metadata.h"

// libpng's structures, named only as pointers here; png.h stays in this folder's .cpp files.
struct png_struct_def;
struct png_info_def;

namespace velmora {

// Sets iCCP, eXIf and pHYs on the info of a write, before png_write_info, which puts them after IHDR
// and before IDAT. Runs inside the caller's guarded step and holds nothing with a destructor. A
// profile libpng finds unfit for the picture (another colour space, broken bookkeeping) is left out
// rather than failing the write.
void SetPngMetadata(png_struct_def* png, png_info_def* info, const ImageMetadata& metadata);

// Whether the reader hands the samples over as stored: true unless it corrects them from a declared
// gAMA (without sRGB) for a 2.2 screen, which takes them out of the colour space a profile
// describes. Mirrors the reader's correction; calls only getters.
bool PngSamplesKeepTheirGamma(png_struct_def* png, png_info_def* info);

// After png_read_info: the iCCP profile (only when `profileDescribesPixels`, i.e. the reader does
// not change the samples' gamma), the eXIf block and the orientation in it, and pHYs. libpng has
// already checked the chunks and dropped broken ones; blocks over kMaxMetadataBytes or not in TIFF
// layout are left out with a reason in `warnings`. Calls only libpng's getters, which never jump.
void CollectPngMetadata(png_struct_def* png, png_info_def* info, bool profileDescribesPixels,
                        ImageMetadata& metadata, std::vector<std::string>& warnings);

}  // namespace velmora
