#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace velmora {

// direction: 1 reading, 0 writing; row: zero-based row just finished; reserved: always 0.
using ProgressFn = void (*)(int direction, int percent, int row, int reserved);

constexpr int kProgressReading = 1;
constexpr int kProgressWriting = 0;

// Where a conversion's progress goes inside the library: a bare ProgressFn (what the codec classes'
// own members and the commands take), or any callable with its own state, so two conversions on
// one thread, or one conversion on two threads, never need a per-thread variable to find theirs.
// Holds no copy of the callable: it must outlive the sink, as a function argument does.
class ProgressSink {
  public:
    ProgressSink() = default;
    ProgressSink(std::nullptr_t) {}                 // NOLINT(google-explicit-constructor): "no progress"
    ProgressSink(ProgressFn bare) : bare_(bare) {}  // NOLINT(google-explicit-constructor)
    // `callable(direction, percent, row)`; taken by reference, never copied.
    template <typename F>
    requires(!std::is_convertible_v<F&, ProgressFn> && !std::same_as<std::remove_cv_t<F>, ProgressSink> &&
             std::invocable<F&, int, int, int>)
        ProgressSink(F& callable)  // NOLINT(google-explicit-constructor)
        : context_(const_cast<void*>(static_cast<const void*>(&callable))),
          call_([](void* context, int d, int p, int r) { (*static_cast<F*>(context))(d, p, r); }) {}

    explicit operator bool() const { return bare_ != nullptr || call_ != nullptr; }
    friend bool operator==(const ProgressSink& sink, std::nullptr_t) { return !sink; }

    void operator()(int direction, int percent, int row) const {
        if (call_ != nullptr) {
            call_(context_, direction, percent, row);
        } else if (bare_ != nullptr) {
            bare_(direction, percent, row, 0);
        }
    }

  private:
    ProgressFn bare_ = nullptr;
    void* context_ = nullptr;
    void (*call_)(void*, int, int, int) = nullptr;
};

// Hears, from a reader whose rows become final from the top down, how many rows from the top are
// in the picture for good, as soon as they are: a writer on another thread can follow the read.
// Told on the reader's thread; never told a smaller count than before.
class RowsReadyListener {
  public:
    virtual void RowsReady(uint32_t rows) noexcept = 0;

  protected:
    ~RowsReadyListener() = default;
};

// percent = (row + 1) / height * 100.0, row + 1 taken unsigned, truncated toward zero.
inline int ProgressPercent(int row, int height) {
    if (height == 0) return 0;
    const double done = static_cast<double>(static_cast<uint32_t>(row + 1));
    return static_cast<int>(done / static_cast<double>(height) * 100.0);
}

inline void ReportProgress(ProgressSink progress, int direction, int row, int height) {
    if (progress) progress(direction, ProgressPercent(row, height), row);
}

}  // namespace velmora
