#pragma once

#include <cstdint>

namespace velmora {

// direction: 1 reading, 0 writing; row: zero-based row just finished; reserved: always 0.
using ProgressFn = void (*)(int direction, int percent, int row, int reserved);

constexpr int kProgressReading = 1;
constexpr int kProgressWriting = 0;

// percent = (row + 1) / height * 100.0, row + 1 taken unsigned, truncated toward zero.
inline int ProgressPercent(int row, int height) {
    if (height == 0) return 0;
    const double done = static_cast<double>(static_cast<uint32_t>(row + 1));
    return static_cast<int>(done / static_cast<double>(height) * 100.0);
}

inline void ReportProgress(ProgressFn progress, int direction, int row, int height) {
    if (progress != nullptr) progress(direction, ProgressPercent(row, height), row, 0);
}

}  // namespace velmora
