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

// Sends the next request when an answer arrives, and wakes the benchmark thread after the
// last one.
class Volley : public NHandler {
public:
    void MessageReceived(NMessage*) override
    {
        if (--remaining > 0) {
            server->PostMessage(&request, echo, this);
            return;
        }
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_one();
    }
    void Play(int64 count)
    {
        {
            std::lock_guard lock(mutex);
            done = false;
        }
        remaining = count;
        server->PostMessage(&request, echo, this);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done; });
    }

    NLooper* server = nullptr;
    NHandler* echo = nullptr;
    NMessage request { 'PING' };
    int64 remaining = 0;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

// post, dispatch on the server, reply, dispatch on the client: one round trip between two
// loopers' threads.
void RoundTrip(benchmark::State& state)
{
    constexpr int64 per_iteration = 1000;
    auto* server = new NLooper("server");
    auto* client = new NLooper("client");
    Echo echo;
    Volley volley;
    volley.server = server;
    volley.echo = &echo;
    server->AddHandler(&echo);
    client->AddHandler(&volley);
    server->Run();
    client->Run();
    for (auto _ : state)
        volley.Play(per_iteration);
    state.counters["round_trip"] = benchmark::Counter(double(per_iteration),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    server->Lock();
    server->RemoveHandler(&echo);
    server->Quit();
    client->Lock();
    client->RemoveHandler(&volley);
    client->Quit();
}
BENCHMARK(RoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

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
