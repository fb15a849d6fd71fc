// Writes a deterministic photo-like picture as binary PPM: a lit sky gradient, hills, soft
// discs and fine texture, so codecs meet the smooth areas and edges of real photos, not noise.
//   make_picture WIDTH HEIGHT OUT.ppm
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Clamping comes first because converting an out-of-range double to uint8_t is undefined.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// A small, fixed hash: the same grain on every run and machine.
double Grain(uint32_t x, uint32_t y) {
    // Unsigned arithmetic wraps by definition, so large coordinates are harmless.
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // The low 8 bits, 0 to 255, map to -0.5 to 0.5.
    return static_cast<double>((h ^ (h >> 16)) & 0xFF) / 255.0 - 0.5;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_picture WIDTH HEIGHT OUT.ppm\n");
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    // atoi gives 0 for text that is not a number, so that is refused here too.
    if (width < 1 || height < 1) return 2;
    FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) return 1;
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    const double w = width, h = height;
    for (int y = 0; y < height; ++y) {
        const double v = y / h;
        for (int x = 0; x < width; ++x) {
            const double u = x / w;
            // The two waves move the horizon by at most 0.12, between 0.43 and 0.67 of the height,
            // so the division by 1.0 - horizon below never meets zero.
            const double horizon = 0.55 + 0.08 * std::sin(u * 9.0) + 0.04 * std::sin(u * 23.0 + 1.3);
            double r, g, b;
            if (v < horizon) {
                r = 90 + 120 * v;
                g = 140 + 90 * v;
                b = 230 - 40 * v;
                const double sunX = u - 0.72, sunY = v - 0.18;
                // The glow fades with squared distance: at 0.1 from its centre about 17% is left,
                // exp(-1.8).
                const double sun = std::exp(-(sunX * sunX + sunY * sunY) * 180.0);
                r += 140 * sun;
                g += 120 * sun;
                b += 40 * sun;
            } else {
                const double depth = (v - horizon) / (1.0 - horizon);
                const double stripes = 0.5 + 0.5 * std::sin(u * 140.0 + depth * 30.0);
                r = 60 + 70 * depth + 25 * stripes;
                g = 110 + 60 * depth + 30 * stripes;
                b = 40 + 20 * depth;
            }
            // Later discs overwrite earlier ones where they overlap.
            for (int disc = 0; disc < 6; ++disc) {
                const double cx = 0.12 + disc * 0.15, cy = 0.7 + 0.05 * std::sin(disc * 2.0);
                const double rad = 0.03 + 0.01 * disc;
                // Scaling by w / h measures dx in picture heights, like dy, which keeps the discs
                // round. At 1600x800 a u difference of 0.05 is 80 pixels and becomes 0.1, also 80
                // pixels vertically.
                const double dx = (u - cx) * w / h, dy = v - cy;
                if (dx * dx + dy * dy < rad * rad) {
                    r = 180 - disc * 20 + 40 * dy / rad;
                    g = 60 + disc * 25;
                    b = 50 + disc * 15 - 30 * dx / rad;
                }
            }
            // At most 3 levels either way, the same for all three channels, so the grain changes
            // brightness and hardly tints.
            const double grain = 6.0 * Grain(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            uint8_t* p = &row[static_cast<size_t>(x) * 3];
            p[0] = Clamp(r + grain);
            p[1] = Clamp(g + grain);
            p[2] = Clamp(b + grain);
        }
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) return 1;
    }
    // fclose writes out what stdio still buffers, so a full disk may show only here.
    return std::fclose(out) == 0 ? 0 : 1;
}
