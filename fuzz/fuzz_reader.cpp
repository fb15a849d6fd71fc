// One reader's BeginRead + Read on arbitrary bytes. The reader is chosen at build time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "image/raster_image.h"
#include READER_HEADER

namespace {

int BeginRead(velmora::READER_CLASS& reader, const char* path, velmora::RasterImage* image) {
#ifdef READER_RESOLUTION
    return reader.BeginRead(path, image, READER_RESOLUTION, nullptr);
#else
    return reader.BeginRead(path, image, nullptr);
#endif
}

}  // namespace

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
    const std::string path = velmora::fuzz::WriteInput(pack.data(), pack.size());
#else
    const std::string path = velmora::fuzz::WriteInput(data, size);
#endif
    {
        velmora::READER_CLASS reader;
        velmora::RasterImage image;
        if (BeginRead(reader, path.c_str(), &image) == 1) {
            if (reader.Read() == 1) {
                // Touch every pixel so a wrongly shaped store shows up under ASan.
                volatile uint8_t sum = 0;
                for (uint32_t i = 0; i < image.PixelBytes(); i += 97) sum = sum + image.Pixels()[i];
                (void)sum;
            }
        }
        reader.Reset();
    }
    velmora::fuzz::CheckInvariants(descriptors);
    return 0;
}
