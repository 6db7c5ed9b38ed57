// A PNG as the tests compare it: 0xffRRGGBB pixels, row by row.
#pragma once

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace x11test {

// Empty when the file cannot be read (yet).
inline std::vector<uint32_t> ReadPng(const std::filesystem::path& file, int* width, int* height)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return {};
    image.format = PNG_FORMAT_BGRA; // 0xAARRGGBB in a little-endian word
    std::vector<uint32_t> pixels(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    *width = int(image.width);
    *height = int(image.height);
    for (uint32_t& pixel : pixels)
        pixel |= 0xff000000u;
    return pixels;
}

} // namespace x11test
