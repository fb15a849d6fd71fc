#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

// ImageMagick's own program, the independent decoder the tables compare with; empty when it is
// not installed. /usr/local/bin may hold something else of that name.
inline std::string ImageMagickProgram() {
    for (const char* path : {"/usr/bin/convert-im6.q16", "/usr/bin/magick", "/usr/bin/convert"}) {
        if (std::filesystem::exists(path)) return path;
    }
    return {};
}

// R,G,B,A of the file's first picture as ImageMagick decodes it, with `operations` (such as
// "-background '#2080c0' -flatten") applied; empty when it refuses the file.
inline std::vector<uint8_t> DecodeWithImageMagick(const std::string& program, const std::string& path,
                                                  int* width, int* height,
                                                  const std::string& operations = {}) {
    struct PipeClose {
        void operator()(FILE* pipe) const { pclose(pipe); }
    };
    const std::string size = program + " '" + path + "[0]' -format '%w %h' info: 2>/dev/null";
    {
        std::unique_ptr<FILE, PipeClose> pipe(popen(size.c_str(), "r"));
        if (!pipe || std::fscanf(pipe.get(), "%d %d", width, height) != 2) return {};
    }
    const std::string command = program + " '" + path + "[0]' " + operations + " -depth 8 rgba:- 2>/dev/null";
    std::unique_ptr<FILE, PipeClose> pipe(popen(command.c_str(), "r"));
    if (!pipe) return {};
    std::vector<uint8_t> rgba;
    uint8_t buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        rgba.insert(rgba.end(), buffer, buffer + got);
    return rgba;
}

}  // namespace velmora::test
