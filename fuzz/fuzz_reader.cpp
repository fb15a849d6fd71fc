// One reader's BeginRead + Read on arbitrary bytes, borrowed in place (no copy, no file). The
// reader is chosen at build time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/byte_source.h"
#include "fuzz/fuzz_support.h"
#include "image/raster_image.h"
#include READER_HEADER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::fuzz::PrivateFolder();
    const int descriptors = velmora::fuzz::CountDescriptors();
#ifdef READER_PCD_LAYOUT
    // A pack is at least 1 MiB and its pictures sit at fixed offsets: lay the input into the
    // 768 x 512 picture of an otherwise empty pack, with the signature unless the first byte is even.
    std::vector<uint8_t> pack(1 << 20, 0);
    if (size > 0 && (data[0] & 1)) std::memcpy(pack.data() + 2048, "PCD_IPI", 7);
    constexpr size_t kPictureOffset = 196608;
    std::memcpy(pack.data() + kPictureOffset, data, std::min(size, pack.size() - kPictureOffset));
    const std::span<const uint8_t> bytes(pack);
#else
    const std::span<const uint8_t> bytes(data, size);
#endif
    {
        velmora::ByteSource source;
        source.Borrow(bytes, "input");
        velmora::READER_CLASS reader;
        velmora::RasterImage image;
        int outcome = reader.BeginRead(source, &image, nullptr);
        if (outcome == 1) {
            outcome = reader.Read();
            if (outcome == 1) {
                // Touch every pixel so a wrongly shaped store shows up under ASan.
                volatile uint8_t sum = 0;
                for (uint32_t i = 0; i < image.PixelBytes(); i += 97) sum = sum + image.Pixels()[i];
                (void)sum;
            }
        }
        // A refusal or a failure always says why.
        if (outcome != 1 && reader.Failure().IsOk()) __builtin_trap();
        reader.Reset();
    }
    velmora::fuzz::CheckInvariants(descriptors);
    return 0;
}
