/*
 * Reads a JPEG's header through libjpeg itself and copies out its density, Exif payload, ICC
 * profile and APP1/APP2 counts. ReadMarkers owns the file, decoder and ICC buffer, while the
 * guarded helper makes the libjpeg calls, so a jump on error lands there and returns false with
 * cleanup still ahead.
 */
#include "tests/codecs/jpeg/jpeg_marker_oracle.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace velmora::test {

namespace {

// The frame holds only trivially destructible locals: libjpeg errors jump back into it.
bool ReadMarkersGuarded(FILE* file, jpeg_decompress_struct* decoder, ErrorJump* error, SavedMarkers* out,
                        JOCTET** icc, unsigned int* iccLength) {
    if (setjmp(error->jump)) return false;
    jpeg_create_decompress(decoder);
    jpeg_stdio_src(decoder, file);
    // Saving must be requested before the header is read; 0xFFFF exceeds any segment's payload, so
    // none is truncated.
    jpeg_save_markers(decoder, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(decoder, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(decoder, TRUE);
    for (jpeg_saved_marker_ptr m = decoder->marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 2) ++out->app2Count;
        if (m->marker != JPEG_APP0 + 1) continue;
        ++out->app1Count;
        // A later Exif segment replaces an earlier one; a payload of exactly 6 bytes leaves `exif`
        // empty.
        if (m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            out->exif.assign(m->data + 6, m->data + m->data_length);
    }
    out->densityUnit = decoder->density_unit;
    out->xDensity = decoder->X_density;
    out->yDensity = decoder->Y_density;
    if (jpeg_read_icc_profile(decoder, icc, iccLength) == FALSE) *icc = nullptr;
    return true;
}

}  // namespace

[[noreturn]] void JumpOnError(j_common_ptr object) {
    // The cast holds because `manager` is ErrorJump's first member.
    std::longjmp(reinterpret_cast<ErrorJump*>(object->err)->jump, 1);
}

SavedMarkers ReadMarkers(const std::string& path) {
    SavedMarkers out;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return out;
    jpeg_decompress_struct decoder{};
    ErrorJump error{};
    decoder.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpOnError;
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    out.ok = ReadMarkersGuarded(file.get(), &decoder, &error, &out, &icc, &iccLength);
    // libjpeg allocates the profile with malloc, so it is freed here.
    if (icc != nullptr) {
        out.icc.assign(icc, icc + iccLength);
        std::free(icc);
    }
    jpeg_destroy_decompress(&decoder);
    return out;
}

}  // namespace velmora::test
