// What the crash guard's tests share: the bar as a process with a crashing module
// (tests/modules/crash/Crasher.cpp), its descriptors, its picture, and the lines it writes.
#pragma once

#include "tests/support/BarProcess.h"

#include <map>
#include <string>
#include <vector>

namespace crash_testing {

using app_testing::BarProcess;

// The fixture modules' names in the bar's folder: a 31 x 15 and a 20 x 25 module either
// side of the crasher, which crashes in the given way.
inline const char* const left_module = "a_31x15.so";
inline const char* const right_module = "c_20x25.so";
std::string CrasherName(const std::string& mode);

// Copies the crasher in between the two sized modules.
void AddModules(BarProcess& bar, const std::string& mode);
// Makes the crasher crash now ("<module>.go").
void Trigger(BarProcess& bar, const std::string& module);
// Waits until the module's log holds the line; false after the bound.
bool WaitForLogLine(BarProcess& bar, const std::string& module, const std::string& line);
// Waits until the bar has written count lines or more to standard error.
bool WaitForErrors(BarProcess& bar, size_t count);

// What each open descriptor of a process is, with their counts: a file's path (the bar's
// folder as "<bar>"), or the kind of a socket, pipe or anonymous inode without its number.
// Files that are open only while a line or a snapshot is written to them are left out.
using Descriptors = std::map<std::string, int>;
Descriptors DescriptorsOf(pid_t pid, const std::string& bar_folder);
std::string Describe(const Descriptors& descriptors);

// What a bar that held before at a crash of the module crasher holds once it is back: the
// crasher's image and the descriptor it left open without close-on-exec go; the rest
// (display, loopers, the other modules) is the same again.
Descriptors WithoutTheCrasher(Descriptors before, const std::string& crasher);

// Starts a bar of the sized modules and the fixture that looks at each descriptor the bar
// holds (tests/modules/crash/Descriptors.cpp), with these settings for its display, and
// expects that an exec would keep none of them.
void ExpectEveryDescriptorClosesOnExec(const std::vector<std::string>& settings = {});

// The screen of a bar of the two sized modules alone, as a fresh start on the 640 x 480
// offscreen display draws it: what a restarted bar must show.
nelk::testing::Image FreshBarScreen();
// The descriptors of that fresh bar, once it is up.
Descriptors FreshBarDescriptors();

// Waits until the bar's snapshot is the screen wanted; "" then, else what differed last.
std::string WaitForScreen(BarProcess& bar, const nelk::testing::Image& wanted);

// The guard's line for a module that crashed and the program that starts again.
std::string RestartLine(BarProcess& bar, const std::string& module, const std::string& signal);

// The signal a crash's default action ends the bar with: under AddressSanitizer, whose handler
// was there before the guard's, its report ends a SIGSEGV with abort().
int DefaultEnd(int signal);

// No core files from the crashes these tests cause.
void NoCoreFiles();

} // namespace crash_testing
