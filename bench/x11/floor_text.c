/* The text floor: the least an X client does to show a line of text, one step after the other.
 * Connects, maps one 200 x 20 window at the bottom-left corner, reads fontconfig's
 * configuration, matches the default sans-serif face, opens it with FreeType at 12 pixels,
 * renders a line like the stock bar's ("↓? ↑?" and a time), blends it dark on grey into a
 * buffer and puts it into the window; then waits for events until the connection ends. */
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

#define WIDTH 200
#define HEIGHT 20

static const uint32_t paper = 0xd8d8d8;
static const uint32_t ink = 0x282828; /* the stock modules' text */

static uint32_t Blend(uint32_t under, uint32_t coverage)
{
    uint32_t result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t mixed = (((ink >> shift) & 255) * coverage
                             + ((under >> shift) & 255) * (255 - coverage) + 127)
            / 255;
        result |= mixed << shift;
    }
    return result;
}

/* The next code point of UTF-8 text, which is well formed here. */
static uint32_t Next(const unsigned char** text)
{
    const unsigned char* c = *text;
    uint32_t code;
    if (c[0] < 0x80) {
        code = c[0];
        *text += 1;
    } else if (c[0] < 0xe0) {
        code = (uint32_t)(c[0] & 0x1f) << 6 | (c[1] & 0x3f);
        *text += 2;
    } else {
        code = (uint32_t)(c[0] & 0x0f) << 12 | (uint32_t)(c[1] & 0x3f) << 6 | (c[2] & 0x3f);
        *text += 3;
    }
    return code;
}

int main(void)
{
    xcb_connection_t* connection = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(connection))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_window_t window = xcb_generate_id(connection);
    uint32_t values[2] = { paper, XCB_EVENT_MASK_EXPOSURE };
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0,
        (int16_t)(screen->height_in_pixels - HEIGHT), WIDTH, HEIGHT, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
        values);
    xcb_map_window(connection, window);
    xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, window, 0, NULL);
    xcb_flush(connection);

    FcConfig* config = FcInitLoadConfigAndFonts();
    FcPattern* pattern = FcNameParse((const FcChar8*)"sans-serif");
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* file = NULL;
    int index = 0;
    if (!match || FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch)
        return 1;
    FcPatternGetInteger(match, FC_INDEX, 0, &index);

    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, (const char*)file, index, &face)
        || FT_Set_Char_Size(face, 0, 12 * 64, 72, 72))
        return 1;
    static uint32_t pixels[WIDTH * HEIGHT];
    for (int i = 0; i < WIDTH * HEIGHT; i++)
        pixels[i] = paper;
    const unsigned char* text = (const unsigned char*)"\xe2\x86\x93? \xe2\x86\x91?  12:34";
    int pen = 4;
    const int baseline = 14;
    while (*text) {
        if (FT_Load_Char(face, Next(&text), FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT))
            continue;
        FT_GlyphSlot slot = face->glyph;
        for (unsigned row = 0; row < slot->bitmap.rows; row++) {
            int y = baseline - slot->bitmap_top + (int)row;
            for (unsigned column = 0; column < slot->bitmap.width; column++) {
                int x = pen + slot->bitmap_left + (int)column;
                uint8_t coverage = slot->bitmap.buffer[row * (unsigned)slot->bitmap.pitch + column];
                if (x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT && coverage)
                    pixels[y * WIDTH + x] = Blend(pixels[y * WIDTH + x], coverage);
            }
        }
        pen += (int)(slot->advance.x >> 6);
    }
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, WIDTH, HEIGHT, 0, 0, 0,
        screen->root_depth, sizeof pixels, (const uint8_t*)pixels);
    xcb_flush(connection);

    xcb_generic_event_t* event;
    while ((event = xcb_wait_for_event(connection)))
        free(event);
    xcb_disconnect(connection);
    return 0;
}
