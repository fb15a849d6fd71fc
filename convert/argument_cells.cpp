/*
 * Turns the raw cells of a command call into typed values. Each typed reader goes through Raw,
 * which checks position and mark before copying the value, then converts the returned bits.
 */
#include "convert/argument_cells.h"

#include <cstring>

namespace velmora {

std::optional<uint64_t> ArgumentCells::Raw(int position, uint32_t mark, size_t width) const {
    if (position < 1 || position > count_) return std::nullopt;
    const ArgumentCell& cell = cells_[position - 1];
    uint32_t cellMark;
    std::memcpy(&cellMark, cell.bytes + 8, sizeof cellMark);
    if (cellMark != mark) return std::nullopt;
    uint64_t value = 0;
    // The width must not exceed 8, the size of value and the offset of the mark. A 4-byte read
    // leaves the other bytes zero, and the 32-bit casts in Integer and Logical expect its bytes in
    // the low half.
    std::memcpy(&value, cell.bytes, width);
    return value;
}

std::optional<const char*> ArgumentCells::Text(int position) const {
    const auto raw = Raw(position, VELMORA_MARK_TEXT, sizeof(const char*));
    if (!raw) return std::nullopt;
    const char* text;
    const uint64_t bits = *raw;
    std::memcpy(&text, &bits, sizeof text);
    if (text == nullptr) return std::nullopt;
    return text;
}

std::optional<int32_t> ArgumentCells::Integer(int position) const {
    const auto raw = Raw(position, VELMORA_MARK_INTEGER, sizeof(int32_t));
    if (!raw) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(*raw));
}

std::optional<int32_t> ArgumentCells::Logical(int position) const {
    const auto raw = Raw(position, VELMORA_MARK_LOGICAL, sizeof(int32_t));
    if (!raw) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(*raw));
}

}  // namespace velmora
