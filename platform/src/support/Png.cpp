#include "support/Png.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <png.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nelk::detail {

namespace {

typedef int (*WriteFunction)(png_imagep image, FILE* file, int convert_to_8bit, const void* buffer,
    png_int_32 row_stride, const void* colormap);

// Only a snapshot needs libpng, so it is loaded on the first one rather than with the kit:
// a program that writes no snapshot never maps it.
WriteFunction Writer()
{
    static WriteFunction writer = nullptr;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        void* library = dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
        if (library)
            writer = reinterpret_cast<WriteFunction>(dlsym(library, "png_image_write_to_stdio"));
    });
    return writer;
}

} // namespace

status_t WritePngFile(
    const char* path, int32 width, int32 height, const uint32* pixels, int32 stride)
{
    if (!path || width <= 0 || height <= 0 || !pixels)
        return N_BAD_VALUE;
    WriteFunction write = Writer();
    if (!write)
        return N_NOT_SUPPORTED;
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    // 0xAARRGGBB in memory on a little-endian machine is B, G, R, A.
    static_assert(std::endian::native == std::endian::little);
    image.format = PNG_FORMAT_BGRA;
    // NOTE: the picture is written to a new file of a name nobody can foresee, made in the
    // target's folder by this call alone (never through a link someone planted), and renamed
    // over the target once whole: a reader never sees half a picture.
    std::string target(path);
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string partial = folder + (folder.back() == '/' ? "" : "/") + "." + name + ".XXXXXX";
    int descriptor = mkostemp(partial.data(), O_CLOEXEC);
    if (descriptor < 0)
        return N_ERROR;
    fchmod(descriptor, 0644);
    FILE* file = fdopen(descriptor, "wb");
    if (!file) {
        close(descriptor);
        unlink(partial.c_str());
        return N_ERROR;
    }
    bool written = write(&image, file, 0, pixels, png_int_32(stride) * 4, nullptr) != 0;
    written = std::fclose(file) == 0 && written;
    if (!written || std::rename(partial.c_str(), path) != 0) {
        unlink(partial.c_str());
        return N_ERROR;
    }
    return N_OK;
}

} // namespace nelk::detail
