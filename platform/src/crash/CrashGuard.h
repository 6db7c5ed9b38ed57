// The crash guard: a module that crashes costs the program a restart without that module,
// not the program.
//
// Modules run in the program's process, so nothing walls them off; the guard survives them
// instead. While an application runs (NApplication::Run, from its loop's start until its
// loop ends or a window closes), a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT)
// or std::terminate that comes from a module's code makes the process execute its own
// program again, with the same arguments, the environment it started with and the same
// process id (the session and the window manager keep it), and that module left out: the
// kit's load_add_on refuses its file until the program is started anew. One line on standard
// error names the module and the signal. The old display connection closes with the exec,
// and its windows with it; every descriptor the process opened since it started is closed.
//
// Which module: the code that crashed is read from the stack, innermost first. The
// interrupted instruction (from the signal's context) and then every return address that the
// unwinder finds through the system's unwind tables (libgcc's, on glibc's lock-free
// _dl_find_object) are looked up in the table of loaded add-ons (LoadedImages.h). Frames of
// the kit and of other libraries are walked through; the first frame that is a module's
// names that module, and the first that is the program's own (the executable) names none. So
// abort() in a module, a NULL given to strlen by a module, and a crash inside the kit's code
// that a module called, all name the module; a crash in the kit's own threads or in the
// program's code, with no module beneath, names none. An exception that leaves a thread a
// module started reaches std::terminate with the module's frames still on the stack (nothing
// caught it, so nothing was unwound): the guard's terminate handler reads them the same way.
// A call to an address where nothing is mapped is read through the return address that the
// call left (x86-64: at the stack pointer; AArch64: the link register); a tail call there has
// left no frame of its caller's, and names whoever called that.
//
// The stack first, because it sees the threads that modules start themselves and a module's
// code wherever it runs, and because it names no module for a crash in the program's own code
// that merely happened while a hook was running. But a hook whose last statement is a call
// (compiled as a tail call, as it often is) has no frame left by the time what it called
// crashes. So the kit also records, where it calls hooks (a looper's dispatch of a message,
// timers' and the mouse's included, and Draw), the class of the object whose hook it calls
// and where its own calling frame is (HookCall). When the walk leaves the hook's frames
// without having met a module's or the program's code, the class decides: a module's class
// names that module.
//
// What takes the default action instead (the signal's previous disposition, a core dump where
// the system keeps one): a crash that names no module; a signal another process sent; a
// crash less than restart_window_ms (10 s) after a restart by the guard, or once
// CrashRecord::most_left_out (16) modules are out (so no loop of restarts); a crash while a
// debugger traces the process; a crash after the program began to end. A process started
// with more than 1024 arguments or 8192 environment variables has no guard. With NELK_DEBUG holding
// the word "nocrashguard" (a comma-separated list: NELK_DEBUG=1,nocrashguard), or with a debugger
// attached when Run begins, the guard installs nothing at all: no handler, no alternate stack, no
// terminate handler.
//
// The handlers run on an alternate signal stack on the application's thread and on every
// looper's thread (windows run modules' hooks there), so a module that overflows its stack
// there is caught too; a thread a module starts itself has none, and an overflow there ends
// the process by the kernel's default action. A thread that already has an alternate stack
// (a sanitizer's) keeps it.
//
// What it cannot do: a module that writes over memory it does not own may crash the kit or
// the program later, with no module on the stack (the default action), or not at all; a
// module that calls exit() or _exit() ends the program; a crash while another thread is in
// the middle of the kit leaves that work undone, as a fresh start does.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace nelk::detail::crash_guard {

// A crash this soon after the guard's last restart takes the default action.
inline constexpr long long restart_window_ms = 10000;

// NApplication::Run: installs the handlers, unless configured not to, until StandDown.
void Arm();
// The program begins to end (a window closes, Run's loop ended): the handlers go.
void StandDown();
// At the start of a looper's thread: an alternate signal stack, while the guard is armed.
void PrepareThread();

// Around the kit's call of a hook of object (a handler or a view): the record above. Nests.
class HookCall {
public:
    explicit HookCall(const void* object) noexcept;
    ~HookCall();
    HookCall(const HookCall&) = delete;
    HookCall& operator=(const HookCall&) = delete;

private:
    const void* previous_class;
    uintptr_t previous_frame;
};

// The loader's hooks. Whether load_add_on must refuse this file: a module that crashed.
bool IsLeftOut(const char* path, dev_t device, ino_t inode);
// An image was mapped (key tells one load from another), or closed.
void ImageLoaded(const void* key, void* handle, const char* path, dev_t device, ino_t inode);
void ImageUnloaded(const void* key);

} // namespace nelk::detail::crash_guard
