#pragma once

namespace velmora {

// How a JPG target is written; the defaults are the commands' own.
struct JpgSettings {
    bool grey = false;  // one grey component instead of three colour ones
    int quality = 75;   // libjpeg's 1..100
    bool optimize = true;
    int smoothing = 0;  // libjpeg's 0..100
    bool progressive = false;
};

}  // namespace velmora
