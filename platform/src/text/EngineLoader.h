// Loading the text engine, on the first use of a font.
//
// The engine is libnelk-text.so in the folder that libnelk.so itself was loaded from; it is
// opened by that absolute path, once per process, by whichever thread needs text first, and
// never closed. A missing or broken engine is said once on stderr, and then the kit has no
// text: fonts measure 0 and draw nothing.
#pragma once

#include "support/Export.h"
#include "text/TextEngine.h"

namespace nelk::detail {

// The engine, or null with *status N_NOT_SUPPORTED when it cannot be loaded.
NELK_INTERNAL_API text::Engine* TextEngine(status_t* status = nullptr);

} // namespace nelk::detail
