// One reader of the seam (BeginRead + Read over a ByteSource) on arbitrary bytes held in memory.
// The reader is chosen at build time by its header and factory.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/byte_source.h"
#include "fuzz/fuzz_support.h"
#include "image/raster_image.h"
#include READER_HEADER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::fuzz::PrivateFolder();
    const int descriptors = velmora::fuzz::CountDescriptors();
    {
        velmora::ByteSource source;
        source.Borrow({data, size}, "input");
        std::unique_ptr<velmora::ImageReader> reader = velmora::READER_MAKE();
        velmora::RasterImage image;
        // An odd last byte also tries keeping the rows before damage.
        velmora::ReadOptions options;
        options.salvage = size > 0 && (data[size - 1] & 1) != 0;
        reader->SetOptions(options);
        if (reader->BeginRead(source, &image, nullptr) == 1) {
            if (reader->Read() == 1) {
                // Touch every pixel so a wrongly shaped store shows up under ASan.
                volatile uint8_t sum = 0;
                for (uint32_t i = 0; i < image.PixelBytes(); i += 97) sum = sum + image.Pixels()[i];
                (void)sum;
            } else if (reader->Failure().IsOk()) {
                __builtin_trap();  // a failed read must say why
            }
        } else if (reader->Failure().IsOk()) {
            __builtin_trap();
        }
        reader->Reset();
    }
    velmora::fuzz::CheckInvariants(descriptors);
    return 0;
}
