// Setting up the text engine, in the background.
//
// The engine is libnelk-text.so in the folder that libnelk.so itself was loaded from. The
// first call that needs text (a measure, a draw, a question about a font) starts its set-up on
// a thread of its own, "fonts": it opens the engine by that absolute path, reads fontconfig's
// configuration and opens the default face at the default size. That call, and every one
// until the set-up is done, returns at once with no engine: text measures as nothing and draws
// nothing, so a font configuration that is slow, or that blocks for good (a FIFO), delays only
// the text, never a window. A program that never asks for text starts nothing and loads
// nothing.
//
// When the set-up ends well, every window is told with N_FONTS_READY (nelk/interface.h), and
// tells its views, so that those that measured text as nothing measure it again. A missing or
// broken engine is said once on stderr; then, as without any font, the kit has no text.
//
// The thread is never joined: a set-up that blocks stays blocked until the process ends. It
// holds no lock that another thread waits for, and what it touches is never freed.
#pragma once

#include "support/Export.h"
#include "text/TextEngine.h"

namespace nelk::detail {

// The engine once it is set up; null until then (starting the set-up, if this is the first
// call) and when it failed. *status is N_NO_INIT while the set-up is under way, and then N_OK
// or why it failed (N_NOT_SUPPORTED without an engine, N_ENTRY_NOT_FOUND without fonts).
NELK_INTERNAL_API text::Engine* ReadyEngine(status_t* status = nullptr);

// Starts the set-up if need be and waits for it, at most timeout microseconds (a negative
// one: without a bound). The set-up's status, or N_TIMED_OUT.
NELK_INTERNAL_API status_t WaitForEngine(bigtime_t timeout);

// Whether a set-up was started and has not ended: the test driver counts it as work to wait
// for, since its end posts to windows.
NELK_INTERNAL_API bool TextSetUpUnderWay();

// Handlers made before the fonts were ready have tokens below this; 0 until they are ready.
uint64 FontsReadyMark();

} // namespace nelk::detail
