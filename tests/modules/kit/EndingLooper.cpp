// An add-on with a looper class of its own, whose LoopEnded waits until the test lets it go,
// so that a test can unload the add-on while the looper's thread ends in the add-on's code.
#include "Gate.h"

#include <nelk/app.h>

namespace {

// The looper sets 1 once LoopEnded has begun and waits for 2; its destructor sets 3.
class AddOnLooper : public NLooper {
public:
    explicit AddOnLooper(Gate* gate)
        : NLooper("add-on looper")
        , gate(gate)
    {
    }
    ~AddOnLooper() override { gate->Set(3); }

protected:
    void LoopEnded() override
    {
        gate->Set(1);
        gate->WaitFor(2);
    }

private:
    Gate* gate;
};

} // namespace

extern "C" __attribute__((visibility("default"))) NLooper* make_looper(Gate* gate)
{
    return new AddOnLooper(gate);
}
