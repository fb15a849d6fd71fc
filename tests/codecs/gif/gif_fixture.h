#pragma once

#include <cstdint>
#include <vector>

namespace velmora::test {

struct GifColour {
    uint8_t red, green, blue;
};

struct GifFrameSpec {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlace = false;
    std::vector<GifColour> localColours;  // empty: none
    int transparentIndex = -1;            // -1: no graphic control block
    std::vector<uint8_t> indexes;         // width * height, top row first
};

struct GifSpec {
    int screenWidth = 0;
    int screenHeight = 0;
    int background = 0;
    std::vector<GifColour> globalColours;  // empty: none
    std::vector<GifFrameSpec> frames;
};

// A GIF89a written by giflib.
std::vector<uint8_t> MakeGif(const GifSpec& spec);

}  // namespace velmora::test
