// Messaging costs: a round trip between two loopers, and dispatch through common filters.
#include <nelk/app.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

namespace {

// Answers every message it gets.
class Echo : public NHandler {
public:
    void MessageReceived(NMessage* message) override { message->SendReply('ECHO'); }
};

// Wakes the benchmark thread when an answer arrives.
class Catcher : public NHandler {
public:
    void MessageReceived(NMessage*) override
    {
        std::lock_guard lock(mutex);
        arrived++;
        changed.notify_one();
    }
    void WaitFor(int64 count)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return arrived >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    int64 arrived = 0;
};

void RoundTrip(benchmark::State& state)
{
    auto* server = new NLooper("server");
    auto* client = new NLooper("client");
    Echo echo;
    Catcher catcher;
    server->AddHandler(&echo);
    client->AddHandler(&catcher);
    server->Run();
    client->Run();
    int64 sent = 0;
    NMessage request('PING');
    for (auto _ : state) {
        server->PostMessage(&request, &echo, &catcher);
        catcher.WaitFor(++sent);
    }
    server->Lock();
    server->RemoveHandler(&echo);
    server->Quit();
    client->Lock();
    client->RemoveHandler(&catcher);
    client->Quit();
}
BENCHMARK(RoundTrip)->UseRealTime();

class Counter : public NHandler {
public:
    void MessageReceived(NMessage*) override { count++; }
    int64 count = 0;
};

filter_result PassHook(NMessage*, NHandler**, NMessageFilter*)
{
    return N_DISPATCH_MESSAGE;
}

void DispatchThroughFilters(benchmark::State& state)
{
    NLooper* looper = new NLooper("filtered");
    Counter counter;
    looper->AddHandler(&counter);
    std::vector<std::unique_ptr<NMessageFilter>> filters;
    for (int64 i = 0; i < state.range(0); i++) {
        // Half look at every code, half at this one.
        filters.push_back(i % 2 ? std::make_unique<NMessageFilter>(PassHook)
                                : std::make_unique<NMessageFilter>('TICK', PassHook));
        looper->AddCommonFilter(filters.back().get());
    }
    NMessage tick('TICK');
    looper->Lock();
    for (auto _ : state)
        looper->DispatchMessage(&tick, &counter);
    benchmark::DoNotOptimize(counter.count);
    for (auto& filter : filters)
        looper->RemoveCommonFilter(filter.get());
    looper->RemoveHandler(&counter);
    looper->Quit();
}
BENCHMARK(DispatchThroughFilters)->Arg(0)->Arg(10);

} // namespace
