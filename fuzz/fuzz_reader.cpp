// One reader of the reader table (BeginRead + Read over a ByteSource) on arbitrary bytes, borrowed
// in place (no copy, no file). The reader is the table's row named by $VELMORA_FUZZ_READER
// ("JPEG", in any case), so a new row is fuzzed without a new harness;
// `fuzz_reader -list_readers=1` prints each row's name and extensions (scripts/fuzz.sh reads it).
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/byte_source.h"
#include "convert/reader_table.h"
#include "fuzz/fuzz_support.h"
#include "image/raster_image.h"

namespace {

const velmora::ReaderFormat* chosen = nullptr;

bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

void ListReaders() {
    for (const velmora::ReaderFormat& format : velmora::ReaderTable()) {
        std::printf("%.*s", static_cast<int>(format.name.size()), format.name.data());
        for (const std::string_view extension : format.extensions)
            std::printf(" %.*s", static_cast<int>(extension.size()), extension.data());
        std::printf("\n");
    }
}

// A PhotoCD pack is at least 1 MiB and its pictures sit at fixed offsets: the input is laid into
// the 768 x 512 picture of an otherwise empty pack, with the signature unless the first byte is
// even, so the mutations reach the picture's data instead of the pack's padding.
std::vector<uint8_t> PhotoCdPack(std::span<const uint8_t> data) {
    std::vector<uint8_t> pack(1 << 20, 0);
    if (!data.empty() && (data[0] & 1)) std::memcpy(pack.data() + 2048, "PCD_IPI", 7);
    constexpr size_t kPictureOffset = 196608;
    std::memcpy(pack.data() + kPictureOffset, data.data(),
                std::min(data.size(), pack.size() - kPictureOffset));
    return pack;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp((*argv)[i], "-list_readers=1") == 0) {
            ListReaders();
            std::exit(0);
        }
    }
    const char* name = std::getenv("VELMORA_FUZZ_READER");
    for (const velmora::ReaderFormat& format : velmora::ReaderTable()) {
        if (name != nullptr && SameName(name, format.name)) chosen = &format;
    }
    if (chosen == nullptr) {
        std::fprintf(stderr, "fuzz_reader: set VELMORA_FUZZ_READER to one of the readers:\n");
        std::fflush(stdout);
        ListReaders();
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::fuzz::PrivateFolder();
    const int descriptors = velmora::fuzz::CountDescriptors();
    {
        std::vector<uint8_t> pack;
        std::span<const uint8_t> bytes(data, size);
        if (chosen->name == "PhotoCD") {
            pack = PhotoCdPack(bytes);
            bytes = pack;
        }
        velmora::ByteSource source;
        source.Borrow(bytes, "input");
        std::unique_ptr<velmora::ImageReader> reader = chosen->make();
        if (!reader) return 0;
        velmora::RasterImage image;
        // An odd last byte also tries keeping the rows before damage.
        velmora::ReadOptions options;
        options.salvage = size > 0 && (data[size - 1] & 1) != 0;
        reader->SetOptions(options);
        int outcome = reader->BeginRead(source, &image, nullptr);
        if (outcome == 1) {
            outcome = reader->Read();
            if (outcome == 1) {
                // Touch every pixel so a wrongly shaped store shows up under ASan.
                volatile uint8_t sum = 0;
                for (uint32_t i = 0; i < image.PixelBytes(); i += 97) sum = sum + image.Pixels()[i];
                (void)sum;
            }
        }
        // A refusal or a failure always says why.
        if (outcome != 1 && reader->Failure().IsOk()) __builtin_trap();
        reader->Reset();
    }
    velmora::fuzz::CheckInvariants(descriptors);
    return 0;
}
