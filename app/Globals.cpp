// The bar's three process-wide objects. They are defined in this one file so that their
// order of construction is the order written here: the thumb's message first, then the grey
// palette, then the gold one. All three exist before main runs and none is ever freed.
#include "look/LintraThumb.h"
#include "look/ShadePalette.h"

NMessage* toggle_message = new NMessage('LIzm');
ShadePalette* frame_shades = new ShadePalette({ 216, 216, 216, 255 });
ShadePalette* thumb_shades = new ShadePalette({ 255, 204, 0, 255 });
