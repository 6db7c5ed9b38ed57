#include "support/Png.h"

#include <cstdio>
#include <png.h>
#include <string>
#include <vector>

namespace nelk::detail {

status_t WritePngFile(
    const char* path, int32 width, int32 height, const uint32* pixels, int32 stride)
{
    if (!path || width <= 0 || height <= 0 || !pixels)
        return N_BAD_VALUE;
    std::string partial = std::string(path) + ".partial";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return N_NOT_ALLOWED;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        std::remove(partial.c_str());
        return N_ERROR;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(size_t(width) * 3);
    for (int32 y = 0; y < height; y++) {
        const uint32* source = pixels + size_t(y) * size_t(stride);
        for (int32 x = 0; x < width; x++) {
            row[size_t(x) * 3] = png_byte(source[x] >> 16);
            row[size_t(x) * 3 + 1] = png_byte(source[x] >> 8);
            row[size_t(x) * 3 + 2] = png_byte(source[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0 || std::rename(partial.c_str(), path) != 0) {
        std::remove(partial.c_str());
        return N_ERROR;
    }
    return N_OK;
}

} // namespace nelk::detail
