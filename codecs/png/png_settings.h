#pragma once

namespace velmora {

// How a PNG target is written; the defaults are the commands' own.
struct PngSettings {
    bool interlace = true;  // Adam7; false: rows in order
    // 0 stored .. 9 smallest, as zlib counts; -1 keeps the writer's own default.
    int level = -1;
};

}  // namespace velmora
