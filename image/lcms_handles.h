#pragma once

#include <lcms2.h>

#include <string>

namespace velmora {

// A Little CMS context with the two profiles and the transform made in it, freed in the reverse
// order of their making. The context keeps the first error Little CMS reports in `error`, since the
// library prints nothing. Neither copied nor moved: the context points back at the holder.
struct LcmsHandles {
    LcmsHandles() = default;
    ~LcmsHandles();
    LcmsHandles(const LcmsHandles&) = delete;
    LcmsHandles& operator=(const LcmsHandles&) = delete;

    // Makes the context; false when there is no memory for it.
    bool OpenContext();

    cmsContext context = nullptr;
    cmsHPROFILE input = nullptr;
    cmsHPROFILE output = nullptr;
    cmsHTRANSFORM transform = nullptr;
    std::string error;
};

}  // namespace velmora
