/*
 * Finds the coded width and height in an 'hvcC' payload without decoding a picture. HevcCodedSize
 * steps over the length-prefixed NAL units to the first sequence parameter set; SpsSize removes
 * its escape bytes and reads fields in stream order up to the size. Both readers remember a
 * failure, so fields are read without single tests and ok() is asked before a result counts.
 */
#include "codecs/heif/hevc_size.h"

#include <vector>

#include "base/byte_reader.h"

namespace velmora {

namespace {

// hvcC: 22 bytes of configuration, then the count of NAL unit arrays.
constexpr size_t kHvccConfigurationBytes = 22;
constexpr uint8_t kSpsNalType = 33;
constexpr size_t kNalHeaderBytes = 2;
// profile_tier_level: the general profile takes 88 bits and the level 8; each sub-layer whose
// flags say so repeats them.
constexpr uint32_t kProfileBits = 88;
constexpr uint32_t kLevelBits = 8;
// Once there is any sub-layer, the stream carries flag pairs for eight slots, used or not.
constexpr uint32_t kMaxSubLayerSlots = 8;
// Exp-Golomb codes of the fields read here fit 32 bits; longer runs of zeros are damage.
constexpr int kMaxExpGolombZeros = 31;

// Reads bits most significant first; past the end it fails and stays failed.
class BitReader {
  public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Past the end the missing bits read as 0, so the value means something only while ok() holds.
    uint32_t Bits(uint32_t count) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i) value = value << 1 | Bit();
        return value;
    }
    void Skip(uint32_t count) {
        for (uint32_t i = 0; i < count && ok_; ++i) Bit();
    }
    // Counts zeros up to the first 1, then reads that many more bits. For 00101 the loop takes
    // 001, zeros is 2, and the last bits 01 give (4 - 1) + 1 = 4.
    uint32_t ExpGolomb() {
        int zeros = 0;
        while (ok_ && Bit() == 0) {
            if (++zeros > kMaxExpGolombZeros) ok_ = false;
        }
        if (!ok_) return 0;
        const uint64_t value = (uint64_t{1} << zeros) - 1 + Bits(static_cast<uint32_t>(zeros));
        return value > UINT32_MAX ? (ok_ = false, 0) : static_cast<uint32_t>(value);
    }
    bool ok() const { return ok_; }

  private:
    uint32_t Bit() {
        if (!ok_ || at_ >= bytes_.size() * 8) {
            ok_ = false;
            return 0;
        }
        const uint32_t bit = bytes_[at_ / 8] >> (7 - at_ % 8) & 1u;
        ++at_;
        return bit;
    }

    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    bool ok_ = true;
};

// The NAL unit's payload with the emulation prevention bytes (00 00 03) taken out.
std::vector<uint8_t> Unescape(std::span<const uint8_t> nal) {
    std::vector<uint8_t> rbsp;
    rbsp.reserve(nal.size());
    int zeros = 0;
    for (const uint8_t byte : nal) {
        // The count restarts after a dropped byte, so 00 00 03 00 00 03 becomes four zeros.
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        rbsp.push_back(byte);
    }
    return rbsp;
}

std::optional<CodedSize> SpsSize(std::span<const uint8_t> nal) {
    const std::vector<uint8_t> rbsp = Unescape(nal.subspan(kNalHeaderBytes));
    BitReader in(rbsp);
    in.Skip(4);  // sps_video_parameter_set_id
    const uint32_t maxSubLayersMinus1 = in.Bits(3);
    in.Skip(1);  // sps_temporal_id_nesting_flag
    in.Skip(kProfileBits + kLevelBits);
    // All the flags come before any sub-layer's data, so they are kept until the second loop.
    std::vector<bool> profilePresent(maxSubLayersMinus1);
    std::vector<bool> levelPresent(maxSubLayersMinus1);
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = in.Bits(1) != 0;
        levelPresent[i] = in.Bits(1) != 0;
    }
    // With 2 sub-layers, 4 flag bits were read and 2 * (8 - 2) = 12 are padding. With none the
    // padding is absent too.
    if (maxSubLayersMinus1 > 0) in.Skip(2 * (kMaxSubLayerSlots - maxSubLayersMinus1));
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) in.Skip(kProfileBits);
        if (levelPresent[i]) in.Skip(kLevelBits);
    }
    in.ExpGolomb();  // sps_seq_parameter_set_id
    const uint32_t chromaFormat = in.ExpGolomb();
    if (chromaFormat == 3) in.Skip(1);  // separate_colour_plane_flag
    CodedSize size;
    size.widthPx = in.ExpGolomb();
    size.heightPx = in.ExpGolomb();
    // One test covers every read above, as a failure anywhere makes the later values worthless.
    if (!in.ok()) return std::nullopt;
    return size;
}

}  // namespace

std::optional<CodedSize> HevcCodedSize(std::span<const uint8_t> hvcc) {
    ByteReader in(hvcc);
    in.skip(kHvccConfigurationBytes);
    const uint8_t arrays = in.u8();
    for (uint32_t a = 0; a < arrays && in.ok(); ++a) {
        // The low six bits are the NAL type; the upper two hold other fields.
        const uint8_t nalType = in.u8() & 0x3F;
        const uint16_t nalCount = in.be16();
        for (uint32_t n = 0; n < nalCount && in.ok(); ++n) {
            const uint16_t nalBytes = in.be16();
            const size_t at = in.position();
            // Skipping first proves that the unit lies inside `hvcc`, which the subspan below
            // needs.
            in.skip(nalBytes);
            if (!in.ok()) break;
            // A unit no longer than its header has nothing to parse and is passed over. The first
            // longer one decides, even if it turns out unreadable.
            if (nalType == kSpsNalType && nalBytes > kNalHeaderBytes)
                return SpsSize(hvcc.subspan(at, nalBytes));
        }
    }
    return std::nullopt;
}

}  // namespace velmora
