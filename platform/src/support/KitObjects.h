// The shared objects the kit loads from its own folder, the first time they are needed: the
// text engine and the Wayland display. They lie in the folder "nelk" beside libnelk.so, in the
// build tree as where it is installed, so that none of them sits in a library folder that the
// dynamic loader searches.
#pragma once

#include <string>

namespace nelk::detail {

// "<libnelk.so's folder>/nelk/<name>", the folder with links followed; "" when the kit cannot
// tell where it was loaded from.
std::string KitObjectPath(const char* name);

} // namespace nelk::detail
