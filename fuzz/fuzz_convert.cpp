// The whole job: probe and decode arbitrary bytes, borrowed in place, then write them with every
// writer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/byte_source.h"
#include "convert/conversion_request.h"
#include "fuzz/fuzz_support.h"

namespace {

int ConvertTo(const velmora::ByteSource& source, velmora::ConversionRequest request,
              velmora::TargetKind kind) {
    request.kind = kind;
    velmora::ConversionReport report;
    const int code = velmora::ConvertSource(source, request, &report);
    velmora::fuzz::CheckResultCode(code);
    // Every failure carries its reason.
    if (code != 1 && report.status.IsOk()) __builtin_trap();
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = velmora::fuzz::PrivateFolder();
    const int descriptors = velmora::fuzz::CountDescriptors();
    const std::string target = folder + "/target";
    velmora::ByteSource source;
    source.Borrow({data, size}, "input");
    // The first byte picks the writers' options, so each writer's variants get exercised.
    const uint8_t choice = size > 0 ? data[0] : 0;
    velmora::ConversionRequest request;
    request.target = target.c_str();
    request.jpg.grey = (choice & 1) != 0;
    request.jpg.quality = 1 + choice % 100;
    request.jpg.optimize = ((choice >> 1) & 1) != 0;
    request.jpg.smoothing = choice % 101;
    request.tif.eightBit = (choice & 1) != 0;
    if (ConvertTo(source, request, velmora::TargetKind::Jpg) == 1) {
        // A readable source: the other writers too.
        ConvertTo(source, request, velmora::TargetKind::Bmp);
        ConvertTo(source, request, velmora::TargetKind::Tif);
        ConvertTo(source, request, velmora::TargetKind::Png);
        std::remove(target.c_str());
    }
    velmora::fuzz::CheckInvariants(descriptors);
    return 0;
}
