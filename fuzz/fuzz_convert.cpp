// The whole job: probe and decode arbitrary bytes, then write them with every writer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/commands.h"
#include "fuzz/fuzz_support.h"
#include "velmora/velmora.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = velmora::fuzz::PrivateFolder();
    const int descriptors = velmora::fuzz::CountDescriptors();
    const std::string source = velmora::fuzz::WriteInput(data, size);
    const std::string target = folder + "/target";
    // The first byte picks the writer's options, so each writer's variants get exercised.
    const uint8_t choice = size > 0 ? data[0] : 0;
    const ArgumentCell jpg[] = {VelmoraTextCell(source.c_str()),       VelmoraTextCell(target.c_str()),
                                VelmoraLogicalCell(choice & 1),        VelmoraIntegerCell(1 + choice % 100),
                                VelmoraLogicalCell((choice >> 1) & 1), VelmoraIntegerCell(choice % 101)};
    const ArgumentCell bmp[] = {VelmoraTextCell(source.c_str()), VelmoraTextCell(target.c_str())};
    const ArgumentCell tif[] = {VelmoraTextCell(source.c_str()), VelmoraTextCell(target.c_str()),
                                VelmoraLogicalCell(choice & 1)};
    const ArgumentCell png[] = {VelmoraTextCell(source.c_str()), VelmoraTextCell(target.c_str()),
                                VelmoraIntegerCell(24)};
    int result = 0;
    ConvertToJpg(&result, 6, jpg);
    velmora::fuzz::CheckResultCode(result);
    if (result == 1) {
        // A readable source: the other writers too.
        ConvertToBmp(&result, 2, bmp);
        velmora::fuzz::CheckResultCode(result);
        ConvertToTif(&result, 3, tif);
        velmora::fuzz::CheckResultCode(result);
        ConvertToPng(&result, 3, png);
        velmora::fuzz::CheckResultCode(result);
        std::remove(target.c_str());
    }
    velmora::fuzz::CheckInvariants(descriptors);
    return 0;
}
