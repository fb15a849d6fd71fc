/*
 * Passes the holder to Little CMS as the context's user data, so that KeepError can find its way
 * back to `error`.
 */
#include "image/lcms_handles.h"

namespace velmora {

namespace {

void KeepError(cmsContext context, cmsUInt32Number /*code*/, const char* text) {
    auto* handles = static_cast<LcmsHandles*>(cmsGetContextUserData(context));
    if (handles != nullptr && handles->error.empty() && text != nullptr) handles->error = text;
}

}  // namespace

LcmsHandles::~LcmsHandles() {
    // KeepError can still write to `error` during these calls, since members are destroyed only
    // after this body ends.
    if (transform != nullptr) cmsDeleteTransform(transform);
    if (output != nullptr) cmsCloseProfile(output);
    if (input != nullptr) cmsCloseProfile(input);
    if (context != nullptr) cmsDeleteContext(context);
}

bool LcmsHandles::OpenContext() {
    context = cmsCreateContext(nullptr, this);
    if (context == nullptr) return false;
    cmsSetLogErrorHandlerTHR(context, KeepError);
    return true;
}

}  // namespace velmora
