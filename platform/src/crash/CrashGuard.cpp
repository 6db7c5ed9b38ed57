// The crash guard's workings; what it does and why is in CrashGuard.h.
//
// Three moments. While the kit is being loaded (a constructor, before main and before any
// thread), the process's start is written down: its arguments, its environment without the
// crash record (which is read here and removed), its signal mask, the signals it ignores and
// the descriptors it inherited. At Arm, the handlers go in. In a handler, nothing but
// async-signal-safe calls: the stack is read, and the restart is one execve of
// /proc/self/exe with what was written down at the start, after every descriptor opened since
// has been marked close-on-exec and the signals are set back as they were. All the handler's
// buffers are static; one crash is handled at a time.
#include "crash/CrashGuard.h"

#include "command/ChildGroups.h"
#include "crash/CrashRecord.h"
#include "crash/LoadedImages.h"
#include "support/Debug.h"
#include "support/ProgramName.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

extern char** environ;

namespace nelk::detail::crash_guard {

namespace {

constexpr int fatal_signals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
constexpr int fatal_count = int(sizeof fatal_signals / sizeof fatal_signals[0]);
constexpr int most_arguments = 1024;
constexpr int most_variables = 8192;
constexpr int most_inherited = 64;
// A walk that finds neither a module nor the program in this many frames names no module.
constexpr int most_frames = 512;

struct InheritedDescriptor {
    int descriptor;
    dev_t device;
    ino_t inode;
};

// The process as it started. Constant-initialised (no constructor runs for it), so that it is
// there before the kit's own constructors.
struct Start {
    bool usable = false;
    char* arguments[most_arguments + 1] = {};
    char* variables[most_variables + 1] = {};
    int variable_count = 0;
    sigset_t mask = {};
    uint64 ignored = 0; // bit s - 1 for signal s
    InheritedDescriptor inherited[most_inherited] = {};
    int inherited_count = 0;
    CrashRecord record;
};
constinit Start start;

std::mutex arming;
std::atomic<bool> armed { false };
struct sigaction previous[fatal_count];
std::terminate_handler previous_terminate = nullptr;
// Who has a crash in hand: nobody yet; a thread that decides what comes of its crash (a
// restart, which ends every thread, or the default action); or nobody for good, once the
// default action was chosen and every fatal signal's old disposition is back.
enum Handling : int { no_crash, deciding, given_up };
std::atomic<int> handling { no_crash };

// The hook a thread runs (HookCall): its object's virtual table and the kit's frame that
// called it. NOTE: initial-exec, so that the handler reads it without a call.
struct RunningHook {
    const void* table;
    uintptr_t frame;
};
__attribute__((tls_model("initial-exec"))) thread_local RunningHook running_hook = { nullptr, 0 };

// The handler's own buffers.
loaded_images::Found found_module;
char record_variable[sizeof crash_record_variable + longest_crash_record + 1];
char* exec_variables[most_variables + 2];
char line[PATH_MAX + 256];
// The outcomes that say a number, written at Arm.
char too_soon[96];
char too_many[96];
alignas(8) char directory_entries[8192];

int64 MonotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "a fatal signal";
    }
}

// Whether a debugger (any tracer) is attached: TracerPid in /proc/self/status, among its
// first lines.
bool Traced()
{
    int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char status_text[1024];
    size_t length = 0;
    for (;;) {
        ssize_t count = read(file, status_text + length, sizeof status_text - 1 - length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        length += size_t(count);
    }
    close(file);
    status_text[length] = '\0';
    const char* tracer = std::strstr(status_text, "\nTracerPid:");
    if (!tracer)
        return false;
    for (tracer += 11; *tracer == ' ' || *tracer == '\t'; tracer++) { }
    return *tracer >= '1' && *tracer <= '9';
}

// Appends text to the line being built.
void Say(size_t* length, const char* text)
{
    size_t count = strnlen(text, sizeof line - 2 - *length);
    std::memcpy(line + *length, text, count);
    *length += count;
}

// One line on standard error, in one write: "<program>: the module <path> crashed with
// <signal><how>; <outcome>".
void Report(const char* path, int signal, bool uncaught_exception, const char* outcome)
{
    size_t length = 0;
    Say(&length, ProgramName());
    Say(&length, ": the module ");
    Say(&length, path);
    Say(&length, " crashed with ");
    Say(&length, SignalName(signal));
    if (uncaught_exception)
        Say(&length, " (an exception that nothing caught)");
    Say(&length, "; ");
    Say(&length, outcome);
    line[length++] = '\n';
    ssize_t written = write(STDERR_FILENO, line, length);
    (void)written;
}

// The default action is decided: every fatal signal's disposition before the guard was armed
// is back in place, so that what comes next in a process on its way out (a sanitizer's report
// ends in abort) never comes back to the guard, which would wait for itself.
void StandDownForGood()
{
    armed.store(false);
    for (int i = 0; i < fatal_count; i++)
        sigaction(fatal_signals[i], &previous[i], nullptr);
}

// Whether descriptor is one the process inherited at its start, and still the same file.
bool Inherited(int descriptor)
{
    for (int i = 0; i < start.inherited_count; i++) {
        const InheritedDescriptor& known = start.inherited[i];
        struct stat now;
        if (known.descriptor == descriptor && fstat(descriptor, &now) == 0
            && now.st_dev == known.device && now.st_ino == known.inode)
            return true;
    }
    return false;
}

struct DirectoryEntry {
    uint64 inode;
    int64 offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Marks every descriptor but those the process inherited close-on-exec: the kit's own are
// already, and those that modules and libraries opened without the flag must not outlive them.
void CloseOpenedDescriptorsAtExec()
{
    int folder = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    for (;;) {
        long count = syscall(SYS_getdents64, folder, directory_entries, sizeof directory_entries);
        if (count <= 0)
            break;
        for (long at = 0; at < count;) {
            auto* entry = reinterpret_cast<DirectoryEntry*>(directory_entries + at);
            at += entry->length;
            int descriptor = 0;
            const char* c = entry->name;
            for (; *c >= '0' && *c <= '9' && descriptor < (1 << 24); c++)
                descriptor = descriptor * 10 + (*c - '0');
            if (c == entry->name || *c != '\0' || descriptor == folder || Inherited(descriptor))
                continue;
            int flags = fcntl(descriptor, F_GETFD);
            if (flags >= 0 && !(flags & FD_CLOEXEC))
                fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    close(folder);
}

// The signals as the process started with them: those it did not ignore then are not
// ignored now (the kit ignores SIGPIPE on X11), and the mask is the start's, with the quit
// signals held as the kit holds them from its load on, so that one that came meanwhile waits.
void RestoreStartSignals()
{
    for (int signal = 1; signal < 64 && signal < NSIG; signal++) {
        if (start.ignored & (uint64(1) << (signal - 1)))
            continue;
        struct sigaction now;
        if (sigaction(signal, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO)
            && now.sa_handler == SIG_IGN) {
            now.sa_handler = SIG_DFL;
            sigaction(signal, &now, nullptr);
        }
    }
    sigset_t mask = start.mask;
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    for (int signal : fatal_signals)
        sigdelset(&mask, signal);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// Starts the program again without the module; returns only when that is not to be.
void Restart(const loaded_images::Found& module, int signal, bool uncaught_exception)
{
    CrashRecord& record = start.record;
    int64 now = MonotonicNanoseconds();
    if (record.restarts > 0 && now - record.last_restart < restart_window_ms * 1000000) {
        Report(module.path, signal, uncaught_exception, too_soon);
        return;
    }
    if (record.count >= CrashRecord::most_left_out) {
        Report(module.path, signal, uncaught_exception, too_many);
        return;
    }
    CrashRecord::LeftOut& entry = record.left_out[record.count++];
    entry.device = module.device;
    entry.inode = module.inode;
    std::memcpy(entry.path, module.path, sizeof entry.path);
    record.restarts++;
    record.last_restart = now;

    size_t name_length = sizeof crash_record_variable - 1;
    std::memcpy(record_variable, crash_record_variable, name_length);
    record_variable[name_length] = '=';
    if (FormatCrashRecord(
            record, record_variable + name_length + 1, sizeof record_variable - name_length - 1)
        == 0)
        return;
    int count = 0;
    for (; count < start.variable_count; count++)
        exec_variables[count] = start.variables[count];
    exec_variables[count++] = record_variable;
    exec_variables[count] = nullptr;

    Report(module.path, signal, uncaught_exception, "starting again without it");
    // The commands that runners started would outlive the exec, unknown to the new program.
    child_groups::KillAll(true);
    CloseOpenedDescriptorsAtExec();
    RestoreStartSignals();
    execve("/proc/self/exe", start.arguments, exec_variables);
    size_t length = 0;
    Say(&length, ProgramName());
    Say(&length, ": it could not be started again");
    line[length++] = '\n';
    ssize_t written = write(STDERR_FILENO, line, length);
    (void)written;
}

struct Walk {
    loaded_images::Found* found;
    // Frames before the signal's own are the handler's, on another stack: they are skipped.
    bool on_thread_stack;
    RunningHook hook;
    loaded_images::Owner owner = loaded_images::Owner::none;
    int frames = 0;
};

_Unwind_Reason_Code VisitFrame(_Unwind_Context* context, void* argument)
{
    auto* walk = static_cast<Walk*>(argument);
    if (++walk->frames > most_frames)
        return _URC_NORMAL_STOP;
    int before_instruction = 0;
    uintptr_t ip = _Unwind_GetIPInfo(context, &before_instruction);
    if (!walk->on_thread_stack) {
        if (!before_instruction)
            return _URC_NO_REASON;
        walk->on_thread_stack = true;
    }
    // Beyond the kit's frame that called the hook: what is left to say, the hook's class says.
    if (walk->hook.frame && uintptr_t(_Unwind_GetCFA(context)) > walk->hook.frame)
        return _URC_NORMAL_STOP;
    if (ip == 0)
        return _URC_NO_REASON;
    // A return address follows its call, which may have been the last instruction of a
    // function; the address before it is inside the caller. The interrupted frame of a signal
    // is at its instruction.
    loaded_images::Owner owner
        = loaded_images::OwnerOf(before_instruction ? ip : ip - 1, walk->found);
    if (owner == loaded_images::Owner::add_on || owner == loaded_images::Owner::program) {
        walk->owner = owner;
        return _URC_NORMAL_STOP;
    }
    return _URC_NO_REASON;
}

_Unwind_Reason_Code SkipFrame(_Unwind_Context*, void*)
{
    return _URC_NO_REASON;
}

// From the crash outwards, through the kit, the runtimes and the signal's own frame: whether
// a module's frame comes before any of the program's, or, when neither comes within the hook
// the thread runs, whether that hook is a module's class's.
bool ModuleOnStack(loaded_images::Found* found, bool from_signal)
{
    Walk walk { found, !from_signal, running_hook };
    _Unwind_Backtrace(VisitFrame, &walk);
    if (walk.owner != loaded_images::Owner::none)
        return walk.owner == loaded_images::Owner::add_on;
    return walk.hook.table
        && loaded_images::OwnerOf(uintptr_t(walk.hook.table), found)
        == loaded_images::Owner::add_on;
}

// The interrupted instruction's address, where this machine's context is known here.
bool InterruptedInstruction(void* context, uintptr_t* address)
{
    [[maybe_unused]] auto* machine = &static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    *address = uintptr_t(machine->gregs[REG_RIP]);
#elif defined(__aarch64__)
    *address = uintptr_t(machine->pc);
#elif defined(__i386__)
    *address = uintptr_t(machine->gregs[REG_EIP]);
#else
    return false;
#endif
    return true;
}

// After a call to where nothing is mapped, the address that call will return to.
// The stack is read with a system call, which fails rather than faults on a stack pointer
// that points nowhere.
uintptr_t ReturnAddressOfCall(void* context)
{
    [[maybe_unused]] auto* machine = &static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__) || defined(__i386__)
#if defined(__x86_64__)
    uintptr_t stack = uintptr_t(machine->gregs[REG_RSP]);
#else
    uintptr_t stack = uintptr_t(machine->gregs[REG_ESP]);
#endif
    uintptr_t address = 0;
    iovec local = { &address, sizeof address };
    iovec remote = { reinterpret_cast<void*>(stack), sizeof address };
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != ssize_t(sizeof address))
        return 0;
    return address;
#elif defined(__aarch64__)
    return uintptr_t(machine->regs[30]);
#else
    return 0;
#endif
}

bool CrashedInModule(void* context, loaded_images::Found* found)
{
    using loaded_images::Owner;
    if (uintptr_t instruction = 0; InterruptedInstruction(context, &instruction)) {
        switch (loaded_images::OwnerOf(instruction, found)) {
        case Owner::add_on:
            return true;
        case Owner::program:
            return false;
        case Owner::none:
            if (uintptr_t back = ReturnAddressOfCall(context)) {
                Owner caller = loaded_images::OwnerOf(back - 1, found);
                if (caller == Owner::add_on || caller == Owner::program)
                    return caller == Owner::add_on;
            }
            break;
        case Owner::other:
            break;
        }
    }
    return ModuleOnStack(found, true);
}

// Takes the crash in hand: true once this thread decides, false when the default action was
// chosen already. NOTE: a thread that crashes while another decides waits for it, as its
// restart ends every thread; but nobody waits once the default action is chosen: what reaches
// the guard then (a signal already on its way to another thread, or a sanitizer's abort after
// its report) goes to the old disposition at once, so that no thread waits for a decision
// that will never come.
bool TakeCrash()
{
    for (;;) {
        int expected = no_crash;
        if (handling.compare_exchange_weak(expected, deciding, std::memory_order_acquire))
            return true;
        if (expected == given_up)
            return false;
        sched_yield();
    }
}

void OnFatalSignal(int signal, siginfo_t* info, void* context)
{
    int saved_errno = errno;
    bool sent = info->si_code <= 0;
    bool from_outside = sent && info->si_pid != getpid();
    bool mine = TakeCrash();
    if (mine && armed.load() && !from_outside && !Traced()
        && CrashedInModule(context, &found_module))
        Restart(found_module, signal, false);
    // The default action, or whatever was there before the guard: a fault comes again as the
    // instruction runs again; a signal that was sent is sent again, and comes once this
    // handler returns. The process is on its way out: a module's crash on another thread
    // meanwhile must not start it again, and the commands it runs go with it.
    if (mine && armed.load())
        child_groups::KillAll(false);
    handling.store(given_up, std::memory_order_release);
    StandDownForGood();
    if (sent)
        syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signal);
    errno = saved_errno;
}

[[noreturn]] void OnTerminate()
{
    if (armed.load() && !Traced()) {
        bool mine = TakeCrash();
        if (mine && ModuleOnStack(&found_module, false))
            Restart(found_module, SIGABRT, true);
        // The abort that follows is not the guard's to read again, as for a signal's default
        // action.
        if (mine)
            child_groups::KillAll(false);
        handling.store(given_up, std::memory_order_release);
        StandDownForGood();
    }
    if (previous_terminate)
        previous_terminate();
    std::abort();
}

// The alternate signal stack of a thread, made by the guard, and let go of at the thread's end.
struct AlternateStack {
    void* memory = nullptr;
    size_t size = 0;
    void* base = nullptr;

    ~AlternateStack()
    {
        if (!memory)
            return;
        stack_t current;
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == base) {
            if (current.ss_flags & SS_ONSTACK)
                return;
            stack_t off = {};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        munmap(memory, size);
    }
};
thread_local AlternateStack alternate_stack;

void WriteDownStart(char** arguments)
{
    // The record of a restart is read, and removed, so that no child of this process sees it.
    if (const char* text = std::getenv(crash_record_variable)) {
        ParseCrashRecord(text, &start.record);
        unsetenv(crash_record_variable);
    }
    if (DebugAsks("nocrashguard") || arguments == nullptr || environ == nullptr)
        return;
    int count = 0;
    for (; arguments[count]; count++) {
        if (count == most_arguments)
            return;
        start.arguments[count] = arguments[count];
    }
    start.arguments[count] = nullptr;
    for (count = 0; environ[count]; count++) {
        if (count == most_variables)
            return;
        start.variables[count] = environ[count];
    }
    start.variables[count] = nullptr;
    start.variable_count = count;
    pthread_sigmask(SIG_BLOCK, nullptr, &start.mask);
    for (int signal = 1; signal < 64 && signal < NSIG; signal++) {
        struct sigaction now;
        if (sigaction(signal, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO)
            && now.sa_handler == SIG_IGN)
            start.ignored |= uint64(1) << (signal - 1);
    }
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(folder)) {
            char* end = nullptr;
            long descriptor = std::strtol(entry->d_name, &end, 10);
            struct stat file;
            if (end == entry->d_name || *end != '\0' || descriptor == dirfd(folder)
                || start.inherited_count == most_inherited || fstat(int(descriptor), &file) != 0)
                continue;
            start.inherited[start.inherited_count++]
                = { int(descriptor), file.st_dev, file.st_ino };
        }
        closedir(folder);
    }
    start.usable = true;
}

// NOTE: before the kit's other constructors (the default priority), which hold the quit
// signals: the mask written down is the one the process started with. glibc hands a
// shared object's constructors the program's arguments and environment.
__attribute__((constructor(101))) void ReadStart(int, char** arguments, char**)
{
    WriteDownStart(arguments);
}

} // namespace

void Arm()
{
    std::lock_guard lock(arming);
    if (armed.load() || !start.usable || Traced())
        return;
    // The dynamic loader's and the unwinder's first calls set things up (once-only tables);
    // they are made here, so that in a handler they are plain reads.
    loaded_images::Prepare();
    _Unwind_Backtrace(SkipFrame, nullptr);
    MonotonicNanoseconds();
    std::snprintf(too_soon, sizeof too_soon,
        "not started again: a crash within %lld s of a restart", restart_window_ms / 1000);
    std::snprintf(too_many, sizeof too_many, "not started again: %d modules are left out already",
        CrashRecord::most_left_out);

    struct sigaction action = {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // NOTE: while one is handled, the others wait; a fault inside the handler itself then
    // ends the process by the kernel's default action.
    sigemptyset(&action.sa_mask);
    for (int signal : fatal_signals)
        sigaddset(&action.sa_mask, signal);
    for (int i = 0; i < fatal_count; i++)
        sigaction(fatal_signals[i], &action, &previous[i]);
    previous_terminate = std::set_terminate(OnTerminate);
    armed.store(true);
    PrepareThread();
}

void StandDown()
{
    std::lock_guard lock(arming);
    if (!armed.exchange(false))
        return;
    for (int i = 0; i < fatal_count; i++)
        sigaction(fatal_signals[i], &previous[i], nullptr);
    if (std::get_terminate() == OnTerminate)
        std::set_terminate(previous_terminate);
}

void PrepareThread()
{
    if (!armed.load() || alternate_stack.memory)
        return;
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return;
    long signal_stack = sysconf(_SC_SIGSTKSZ);
    size_t size = std::max<size_t>(64 * 1024, signal_stack > 0 ? size_t(signal_stack) * 4 : 0);
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    size = (size + page - 1) / page * page;
    // One page below the stack stays unmapped for good: an overflow of the handler itself
    // faults rather than writing over whatever lies below.
    void* memory = mmap(nullptr, size + page, PROT_NONE,
        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return;
    void* base = static_cast<char*>(memory) + page;
    if (mprotect(base, size, PROT_READ | PROT_WRITE) != 0) {
        munmap(memory, size + page);
        return;
    }
    stack_t stack = {};
    stack.ss_sp = base;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, size + page);
        return;
    }
    alternate_stack.memory = memory;
    alternate_stack.size = size + page;
    alternate_stack.base = base;
}

HookCall::HookCall(const void* object) noexcept
    : previous_class(running_hook.table)
    , previous_frame(running_hook.frame)
{
    running_hook.table = object ? *static_cast<const void* const*>(object) : nullptr;
    running_hook.frame = reinterpret_cast<uintptr_t>(this);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

HookCall::~HookCall()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    running_hook.table = previous_class;
    running_hook.frame = previous_frame;
}

bool IsLeftOut(const char* path, dev_t device, ino_t inode)
{
    return nelk::detail::IsLeftOut(start.record, path, uint64(device), uint64(inode));
}

void ImageLoaded(const void* key, void* handle, const char* path, dev_t device, ino_t inode)
{
    loaded_images::Add(key, handle, path, device, inode);
}

void ImageUnloaded(const void* key)
{
    loaded_images::Remove(key);
}

} // namespace nelk::detail::crash_guard
