// A looper that runs for one test with a handler of the test's own in it; at the end of the
// test the handler leaves and is deleted, and the looper quits.
#pragma once

#include <nelk/app.h>

namespace looper_testing {

template <typename Handler> struct RunningLooper {
    NLooper* looper;
    Handler* recorder = new Handler;

    explicit RunningLooper(const char* name)
        : looper(new NLooper(name))
    {
        looper->AddHandler(recorder);
        looper->Run();
    }
    ~RunningLooper()
    {
        looper->Lock();
        looper->RemoveHandler(recorder);
        looper->Quit();
        delete recorder;
    }
    RunningLooper(const RunningLooper&) = delete;
    RunningLooper& operator=(const RunningLooper&) = delete;
};

} // namespace looper_testing
