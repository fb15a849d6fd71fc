#pragma once

#include <cstdint>
#include <optional>

#include "velmora/velmora.h"

namespace velmora {

// Reads a command's cells by position (1-based). Nothing at or beyond the count is touched, and a
// cell whose type mark does not match reads as absent, so a malformed call cannot reach memory
// the caller never handed in.
class ArgumentCells {
  public:
    ArgumentCells(int count, const ArgumentCell* cells)
        : count_(cells == nullptr ? 0 : count), cells_(cells) {}

    // A non-null text pointer, or nullopt for a missing cell, a wrong mark or a null pointer.
    std::optional<const char*> Text(int position) const;
    std::optional<int32_t> Integer(int position) const;
    std::optional<int32_t> Logical(int position) const;

  private:
    std::optional<uint64_t> Raw(int position, uint32_t mark, size_t width) const;

    int count_;
    const ArgumentCell* cells_;
};

}  // namespace velmora
