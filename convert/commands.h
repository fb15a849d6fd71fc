#pragma once

#include "base/progress.h"
#include "velmora/velmora.h"

namespace velmora {

// The four commands with a progress callback for front ends that show one; the exported commands
// are these with no callback. Same cells, checks, frame and result codes.
void ConvertToJpgWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress);
void ConvertToBmpWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress);
void ConvertToTifWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress);
void ConvertToPngWithProgress(int* result, int argumentCount, const ArgumentCell* arguments,
                              ProgressFn progress);

}  // namespace velmora
