/*
 * Tests loopers from outside: their counted lock, bounded queue, filters, dispatch, the ways to
 * quit, messengers and the name of their thread. The usual shape is a looper on its own thread
 * with a handler that records what arrives, while the test's thread posts to it. Holding the
 * looper's lock stops dispatch but not posting, which several tests use to pile up messages in a
 * known order. A looper that ends is deleted, so its pointer is dead from then on and a Flag set
 * by its destructor, a token or a messenger stands in for it.
 */
#include "Recorder.h"

#include "app/LooperState.h"
#include "tests/storage/InChild.h"

#include <nelk/app.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <thread>

namespace {

// Reports its end, and the thread it ended on, through a Flag that must outlive it. A derived
// destructor runs before its base's, so the flag is set while NLooper's own destructor has yet to
// run.
class EndingLooper : public NLooper {
public:
    explicit EndingLooper(Flag* ended)
        : NLooper("ending")
        , ended(ended)
    {
    }
    ~EndingLooper() override { ended->Set(nelk::detail::CurrentThreadId()); }

private:
    Flag* ended;
};

// Runs a looper with a recorder and quits it at the end of the test.
struct RunningLooper {
    // Declared first because the looper's initializer takes its address, and members are
    // initialized in the order of declaration.
    Flag ended;
    NLooper* looper = new EndingLooper(&ended);
    Recorder* recorder = new Recorder;

    RunningLooper()
    {
        looper->AddHandler(recorder);
        looper->Run();
    }
    ~RunningLooper()
    {
        // The order matters: the recorder leaves under the lock, so the looper no longer knows it;
        // Quit, called with the lock held, returns once the looper is gone; only then are the
        // recorder and, after this body, the flag destroyed.
        looper->Lock();
        looper->RemoveHandler(recorder);
        looper->Quit();
        delete recorder;
    }
};

// The test's thread takes the lock twice and gives it back in two steps, the count going 2, 1, 0,
// while a second thread waits for it. IsLocked answers for the calling thread alone, whereas
// CountLocks shows the holder's count to everyone: the other thread reads false and 2.
TEST(LooperLock, IsCountedReentrantAndExclusive)
{
    Flag ended;
    NLooper* looper = new EndingLooper(&ended);
    ASSERT_TRUE(looper->Lock());
    ASSERT_TRUE(looper->Lock());
    EXPECT_TRUE(looper->IsLocked());
    EXPECT_EQ(looper->CountLocks(), 2);
    EXPECT_EQ(looper->LockingThread(), nelk::detail::CurrentThreadId());

    std::atomic<bool> released { false };
    bool seen_by_other = false;
    bool other_saw_holder = false;
    bool other_held = false;
    Flag checked;
    std::thread other([&] {
        other_saw_holder = !looper->IsLocked() && looper->CountLocks() == 2;
        // Tells the test that the count of 2 was read; without it the first Unlock could come
        // earlier and the other thread would read 1.
        checked.Set(0);
        looper->Lock();
        seen_by_other = released.load();
        other_held = looper->IsLocked() && looper->CountLocks() == 1;
        looper->Unlock();
    });
    ASSERT_TRUE(checked.Wait());
    looper->Unlock();
    EXPECT_EQ(looper->CountLocks(), 1) << "one Unlock releases one level";
    EXPECT_TRUE(looper->IsLocked());
    // Set between the two Unlocks: had the first one freed the lock already, the other thread
    // could get in and still read false here.
    released = true;
    looper->Unlock();
    other.join();
    EXPECT_TRUE(other_saw_holder) << "another thread sees the lock held, but not by itself";
    EXPECT_TRUE(seen_by_other) << "the other thread got the lock only after the last Unlock";
    EXPECT_TRUE(other_held);
    EXPECT_FALSE(looper->IsLocked());
    EXPECT_EQ(looper->LockingThread(), -1);
    looper->Lock();
    looper->Quit();
    EXPECT_TRUE(ended.IsSet()) << "Quit on a looper that never ran deletes it at once";
}

// Four threads post 500 numbered messages each, 2000 in all. The senders may interleave in any
// way; what is checked is that the numbers of one sender arrive as 0, 1, 2 and so on.
TEST(LooperQueue, KeepsEachSendersOrderUnderConcurrentPosting)
{
    RunningLooper running;
    constexpr int32 senders = 4;
    constexpr int32 per_sender = 500;
    std::vector<std::thread> threads;
    for (int32 sender = 0; sender < senders; sender++) {
        // The sender is captured by value because the loop changes it while the threads already
        // run.
        threads.emplace_back([&, sender] {
            for (int32 i = 0; i < per_sender; i++) {
                NMessage message('SEQ ');
                message.AddInt32("sequence", i);
                message.AddInt32("sender", sender);
                // A looper kept from its messages (a busy machine) may fill its queue: the
                // message is then posted again, as a program should.
                status_t status;
                while ((status = running.looper->PostMessage(&message, running.recorder))
                    == N_WOULD_BLOCK)
                    std::this_thread::yield();
                EXPECT_EQ(status, N_OK);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(running.recorder->WaitFor(senders * per_sender)) << "every message arrives";
    // Holds the sequence number due next from each sender. Arrivals of 0 from sender A, 0 from B
    // and 1 from A pass; a 1 from A ahead of its 0 stops the test at that entry.
    std::vector<int32> next(senders, 0);
    for (const Recorded& entry : running.recorder->Received()) {
        ASSERT_EQ(entry.sequence, next[size_t(entry.sender)]) << "sender " << entry.sender;
        next[size_t(entry.sender)]++;
        EXPECT_EQ(entry.thread, running.looper->Thread()) << "dispatched on the looper's thread";
    }
}

TEST(LooperQueue, PostingNeverWaitsForTheLock)
{
    RunningLooper running;
    running.looper->Lock();
    std::atomic<status_t> posted { N_ERROR };
    std::thread poster([&] { posted = running.looper->PostMessage('POST', running.recorder); });
    // Joined with the lock still held: a post that waited for the lock would never let this
    // return.
    poster.join();
    EXPECT_EQ(posted.load(), N_OK) << "a post returns while another thread holds the lock";
    EXPECT_EQ(running.recorder->Received().size(), 0u) << "nothing is dispatched under our lock";
    running.looper->Unlock();
    EXPECT_TRUE(running.recorder->WaitFor(1));
}

// Logs its name for each message it is asked about, then may swap the target, and answers with a
// fixed result. The first constructor makes a filter for any message, the second one for a single
// code. The log has no lock although it grows on the looper's thread, so a test reads it after
// waiting for the messages that the filters let through.
class OrderFilter : public NMessageFilter {
public:
    OrderFilter(std::vector<std::string>* log, const char* name, filter_result result,
        NHandler* retarget = nullptr)
        : NMessageFilter()
        , log(log)
        , name(name)
        , result(result)
        , retarget(retarget)
    {
    }
    OrderFilter(uint32 what, std::vector<std::string>* log, const char* name)
        : NMessageFilter(what)
        , log(log)
        , name(name)
        , result(N_DISPATCH_MESSAGE)
    {
    }
    filter_result Filter(NMessage*, NHandler** target) override
    {
        log->push_back(name);
        if (retarget)
            *target = retarget;
        return result;
    }

private:
    std::vector<std::string>* log;
    const char* name;
    filter_result result;
    NHandler* retarget = nullptr;
};

// The same job as a plain function, for the NMessageFilter constructor that takes a hook.
filter_result SkipHook(NMessage* message, NHandler**, NMessageFilter*)
{
    return message->what == 'SKIP' ? N_SKIP_MESSAGE : N_DISPATCH_MESSAGE;
}

TEST(LooperDispatch, RunsFiltersInOrderByCodeBeforeTheTarget)
{
    std::vector<std::string> log;
    Recorder other;
    RunningLooper running;
    running.looper->AddHandler(&other);
    OrderFilter first(&log, "first", N_DISPATCH_MESSAGE);
    OrderFilter only_code('CODE', &log, "code");
    OrderFilter redirect(&log, "redirect", N_DISPATCH_MESSAGE, &other);
    NMessageFilter skipper(SkipHook);

    // All three are added under one hold of the lock, so no message can meet a half-built list.
    running.looper->Lock();
    running.looper->AddCommonFilter(&first);
    running.looper->AddCommonFilter(&only_code);
    running.looper->AddCommonFilter(&skipper);
    running.looper->Unlock();

    // 'SKIP' logs "first" and is dropped by the last filter; 'CODE' logs "first" and "code";
    // 'PLAN' logs "first" alone. That makes the four entries expected below, and two messages that
    // arrive out of three.
    running.looper->PostMessage('SKIP', running.recorder);
    running.looper->PostMessage('CODE', running.recorder);
    running.looper->PostMessage('PLAN', running.recorder);
    ASSERT_TRUE(running.recorder->WaitFor(2));
    auto received = running.recorder->Received();
    ASSERT_EQ(received.size(), 2u) << "the skipped message never reaches its target";
    EXPECT_EQ(received[0].what, uint32('CODE'));
    EXPECT_EQ(received[1].what, uint32('PLAN'));
    EXPECT_EQ(log, (std::vector<std::string> { "first", "first", "code", "first" }))
        << "each filter in the order added, the code filter only for its code";

    running.looper->Lock();
    EXPECT_TRUE(running.looper->RemoveCommonFilter(&only_code));
    EXPECT_FALSE(running.looper->RemoveCommonFilter(&only_code)) << "it was there only once";
    // Added behind the skipper, so it sees only what the others passed on. It swaps the target of
    // 'MOVE', and the recorder named in the post stays at two messages.
    running.looper->AddCommonFilter(&redirect);
    running.looper->Unlock();
    running.looper->PostMessage('MOVE', running.recorder);
    ASSERT_TRUE(other.WaitFor(1)) << "a filter can hand the message to another handler";
    EXPECT_EQ(running.recorder->Received().size(), 2u);

    // The filters are declared after the RunningLooper and so are destroyed while its looper still
    // runs; they must be off its list by then.
    running.looper->Lock();
    running.looper->RemoveCommonFilter(&first);
    running.looper->RemoveCommonFilter(&skipper);
    running.looper->RemoveCommonFilter(&redirect);
    running.looper->RemoveHandler(&other);
    running.looper->Unlock();
}

TEST(LooperDispatch, DropsMessagesForHandlersThatLeftAndSurvivesThrowingHooks)
{
    RunningLooper running;
    Recorder leaving;
    // Under the lock nothing is dispatched, so the handler is sure to have left before 'GONE' is
    // looked at, and all three messages are queued in this order.
    running.looper->Lock();
    running.looper->AddHandler(&leaving);
    running.looper->PostMessage('GONE', &leaving);
    running.looper->RemoveHandler(&leaving);
    running.looper->PostMessage('THRW', running.recorder);
    running.looper->PostMessage('NEXT', running.recorder);
    running.looper->Unlock();
    ASSERT_TRUE(running.recorder->WaitFor(1)) << "the loop goes on after a hook throws";
    // The first entry is 'NEXT', so 'THRW' left no record.
    EXPECT_EQ(running.recorder->Received()[0].what, uint32('NEXT'));
    EXPECT_EQ(leaving.Received().size(), 0u) << "a handler that left gets nothing";
    // Here the handler is already outside the looper when the post is made, so the post itself is
    // refused; 'GONE' was accepted and dropped later.
    EXPECT_EQ(running.looper->PostMessage('NOPE', &leaving), N_MISMATCHED_VALUES);
}

TEST(LooperQuit, FromAnotherThreadEndsTheLoopAndDeletesTheLooper)
{
    Flag ended;
    NLooper* looper = new EndingLooper(&ended);
    thread_id thread = looper->Run();
    looper->PostMessage('WORK');
    looper->Lock();
    looper->Quit();
    // Checked without a wait, since the point is that Quit itself has waited for the looper's
    // thread.
    EXPECT_TRUE(ended.IsSet()) << "Quit returns after the looper is gone";
    EXPECT_EQ(ended.thread, thread) << "the looper is deleted on its own thread";
}

// Calls Quit from inside its own hook, on the thread that has to end, where waiting for that
// thread would never finish.
class SelfQuitter : public NLooper {
public:
    explicit SelfQuitter(Flag* ended)
        : ended(ended)
    {
    }
    ~SelfQuitter() override { ended->Set(nelk::detail::CurrentThreadId()); }
    void MessageReceived(NMessage* message) override
    {
        if (message->what == 'QUIT')
            Quit();
    }

private:
    Flag* ended;
};

TEST(LooperQuit, FromItsOwnThreadEndsAfterTheMessageAndQuitRequestedDecides)
{
    Flag ended;
    NLooper* looper = new SelfQuitter(&ended);
    thread_id thread = looper->Run();
    // From here on the pointer is not used: the looper may be deleted as soon as it handles the
    // message.
    looper->PostMessage('QUIT');
    ASSERT_TRUE(ended.Wait()) << "the looper never ended";
    EXPECT_EQ(ended.thread, thread);

    // A looper told to quit before it runs may be gone before Run returns; Run must not
    // touch it then (AddressSanitizer sees the difference).
    for (int32 round = 0; round < 50; round++) {
        // A fresh flag for each round; the wait below keeps it in scope until the looper's
        // destructor has set it.
        Flag gone;
        NLooper* brief = new SelfQuitter(&gone);
        brief->PostMessage('QUIT');
        EXPECT_GT(brief->Run(), 0);
        ASSERT_TRUE(gone.Wait()) << "a looper told to quit before it ran never ended";
    }

    Flag asked;
    NLooper* polite = new EndingLooper(&asked);
    polite->Run();
    polite->PostMessage(N_QUIT_REQUESTED);
    EXPECT_TRUE(asked.Wait()) << "'_QRQ' with the default QuitRequested ends the looper";
}

TEST(Messenger, PostsToItsHandlerUntilTheHandlerOrItsLooperHasGone)
{
    Flag ended;
    NLooper* looper = new EndingLooper(&ended);
    auto* recorder = new Recorder;
    auto* leaving = new Recorder;
    looper->AddHandler(recorder);
    looper->AddHandler(leaving);
    looper->Run();
    // Three ways to aim a messenger: at a handler whose looper it finds itself, at a handler with
    // its looper named, and at the looper with no handler.
    NMessenger to_recorder(recorder);
    NMessenger to_leaving(leaving, looper);
    NMessenger to_looper(nullptr, looper);
    EXPECT_TRUE(to_recorder.IsValid());
    EXPECT_EQ(to_recorder.SendMessage('ONE'), N_OK);
    ASSERT_TRUE(recorder->WaitFor(1));
    EXPECT_EQ(to_looper.SendMessage('LOOP'), N_OK) << "a messenger may name the looper itself";

    looper->Lock();
    looper->RemoveHandler(leaving);
    looper->Unlock();
    EXPECT_EQ(to_leaving.SendMessage('GONE'), N_BAD_HANDLER) << "the handler left its looper";
    // The second send comes after the delete because a messenger has to answer without touching
    // the memory of the handler it was made for.
    delete leaving;
    EXPECT_EQ(to_leaving.SendMessage('GONE'), N_BAD_HANDLER) << "and was deleted since";

    looper->Lock();
    looper->RemoveHandler(recorder);
    looper->Quit();
    ASSERT_TRUE(ended.IsSet());
    // IsValid tells whether the target is there now; InitCheck, asked at the end of this test,
    // keeps the result of the construction.
    EXPECT_FALSE(to_recorder.IsValid());
    EXPECT_EQ(to_recorder.SendMessage('TWO'), N_BAD_HANDLER) << "the looper has gone";
    EXPECT_EQ(recorder->Received().size(), 1u);
    delete recorder;

    Recorder alone;
    NMessenger nowhere(&alone);
    EXPECT_EQ(nowhere.InitCheck(), N_BAD_HANDLER) << "a handler in no looper";
    EXPECT_EQ(nowhere.SendMessage('NONE'), N_BAD_HANDLER);
    EXPECT_EQ(NMessenger().InitCheck(), N_BAD_HANDLER) << "a messenger made empty";
    EXPECT_EQ(NMessenger().SendMessage('NONE'), N_BAD_HANDLER);
    EXPECT_EQ(to_recorder.InitCheck(), N_OK) << "made well, it says so after its looper went";
}

// Each of 20 rounds has four threads send 500 messages each through one shared messenger while the
// looper is made to quit. They go through the messenger because the looper's pointer may die under
// them at any time.
TEST(Messenger, ThreadsPostingWhileTheLooperEndsGetOkBadHandlerOrAFullQueue)
{
    for (int32 round = 0; round < 20; round++) {
        Flag ended;
        NLooper* looper = new EndingLooper(&ended);
        looper->Run();
        NMessenger messenger(looper);
        std::atomic<bool> odd_status { false };
        std::vector<std::thread> posters;
        for (int32 i = 0; i < 4; i++) {
            posters.emplace_back([&] {
                for (int32 n = 0; n < 500; n++) {
                    status_t status = messenger.SendMessage('POST');
                    // N_OK while the looper lives, N_BAD_HANDLER once it has ended, and
                    // N_WOULD_BLOCK when the posts outrun it; which of them a given post gets
                    // depends on timing.
                    if (status != N_OK && status != N_BAD_HANDLER && status != N_WOULD_BLOCK)
                        odd_status = true;
                }
            });
        }
        looper->Lock();
        looper->Quit();
        for (auto& poster : posters)
            poster.join();
        EXPECT_TRUE(ended.IsSet());
        EXPECT_FALSE(odd_status.load());
        EXPECT_EQ(messenger.SendMessage('LATE'), N_BAD_HANDLER);
    }
}

TEST(LooperQueue, AFullQueueRefusesPostsWithAStatusAndLosesNothingItTook)
{
    RunningLooper running;
    NMessenger messenger(running.recorder);
    // While the looper cannot handle anything, its queue fills.
    ASSERT_TRUE(running.looper->Lock());
    int32 taken = 0;
    status_t refused = N_OK;
    // The bound ends the loop even if the queue never refuses; refused is then still N_OK and the
    // check below fails. Odd numbers go through the messenger and even ones straight to the
    // looper, so both ways must share one queue and one order.
    for (int32 i = 0; i < 4 * N_LOOPER_QUEUE_CAPACITY && refused == N_OK; i++) {
        NMessage message('FILL');
        message.AddInt32("sequence", i);
        refused = i % 2 ? messenger.SendMessage(&message)
                        : running.looper->PostMessage(&message, running.recorder);
        if (refused == N_OK)
            taken++;
    }
    EXPECT_EQ(refused, N_WOULD_BLOCK);
    EXPECT_EQ(messenger.SendMessage('MORE'), N_WOULD_BLOCK);
    EXPECT_EQ(running.looper->PostMessage('MORE', running.recorder), N_WOULD_BLOCK);
    // The loop may have taken the first of them out of the queue before it waited for the
    // lock: the queue itself holds no more than its capacity.
    EXPECT_GE(taken, N_LOOPER_QUEUE_CAPACITY);
    // At most one full queue taken out by the loop before it waited for the lock, and a second one
    // that filled behind it.
    EXPECT_LE(taken, 2 * N_LOOPER_QUEUE_CAPACITY);
    running.looper->Unlock();

    // Once these have all been recorded the queue has room, so 'LAST' has to be accepted and has
    // to come after them.
    ASSERT_TRUE(running.recorder->WaitFor(size_t(taken)));
    EXPECT_EQ(messenger.SendMessage('LAST'), N_OK) << "the queue takes messages again";
    ASSERT_TRUE(running.recorder->WaitFor(size_t(taken) + 1));
    std::vector<Recorded> received = running.recorder->Received();
    ASSERT_EQ(received.size(), size_t(taken) + 1);
    for (int32 i = 0; i < taken; i++)
        EXPECT_EQ(received[size_t(i)].sequence, i) << "in order, none lost";
    EXPECT_EQ(received.back().what, uint32('LAST'));
}

TEST(LooperQueue, RefusesPostsPastItsByteBudgetAsPastItsCount)
{
    RunningLooper running;
    NMessenger messenger(running.recorder);
    NMessage large('LRGE');
    // 1 << 20 is 1048576 characters, so each message counts as about 1 MiB.
    large.AddString("text", std::string(1 << 20, 'x').c_str());
    // While the looper cannot handle anything, megabyte messages fill its budget long before
    // its count: what the loop took out before it waited for the lock is one budget more.
    ASSERT_TRUE(running.looper->Lock());
    // Shifting by 20 turns bytes into MiB: one budget in the loop's hands and one in the queue,
    // with two messages to spare.
    constexpr int32 most = 2 * (N_LOOPER_QUEUE_BYTES >> 20) + 2;
    int32 taken = 0;
    // Stops at the first refusal, or a little past 4 * most if none comes, so a queue without a
    // budget fails the check instead of eating memory.
    while (taken <= 4 * most && messenger.SendMessage(&large) == N_OK)
        taken++;
    EXPECT_LE(taken, most) << taken << " MiB queued for a budget of "
                           << (N_LOOPER_QUEUE_BYTES >> 20) << " MiB";
    EXPECT_GE(taken, N_LOOPER_QUEUE_BYTES >> 20) << "the budget holds what it says";
    EXPECT_EQ(running.looper->PostMessage('SMAL', running.recorder), N_WOULD_BLOCK)
        << "a full budget refuses small messages too";
    // The code alone does not get a message past a full queue: this one names a handler, unlike
    // the quit requests that another test posts to the looper itself.
    EXPECT_EQ(running.looper->PostMessage(N_QUIT_REQUESTED, running.recorder), N_WOULD_BLOCK)
        << "a quit request to a handler is a program's message";
    running.looper->Unlock();
    ASSERT_TRUE(running.recorder->WaitFor(size_t(taken))) << "every message taken arrives";
    EXPECT_EQ(messenger.SendMessage(&large), N_OK) << "the queue takes messages again";
    ASSERT_TRUE(running.recorder->WaitFor(size_t(taken) + 1));
}

// A door that a handler waits at until the test opens it, and says when it got there.
struct Door {
    Flag reached;
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void WaitHere()
    {
        // Set before the wait, so the test knows the looper's thread is occupied here. An Open
        // that comes before the wait is not lost, because the condition looks at open first. After
        // ten seconds the handler goes on anyway, so a failed test does not leave the looper
        // stuck.
        reached.Set(nelk::detail::CurrentThreadId());
        std::unique_lock lock(mutex);
        opened.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    }
    void Open()
    {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

// Counts 'FILL's; the first 'HOLD' and the first 'FILL' wait at their doors.
class DoorKeeper : public NHandler {
public:
    void MessageReceived(NMessage* message) override
    {
        if (message->what == 'HOLD')
            hold.WaitHere();
        // The old value decides: the first 'FILL' sees 0 and waits with the count already at 1,
        // and later ones pass straight through. This is why the test expects 1 and not 0 once the
        // looper has quit.
        if (message->what == 'FILL' && filled++ == 0)
            fill.WaitHere();
    }
    Door hold, fill;
    std::atomic<int32> filled { 0 };
};

TEST(LooperQuit, AQuitRequestGoesFirstIsNeverRefusedAndStopsTheBatchInHand)
{
    Flag ended;
    auto* looper = new EndingLooper(&ended);
    auto* keeper = new DoorKeeper;
    looper->AddHandler(keeper);
    looper->Run();
    // Taken while the looper is known to be alive, as the pointer cannot be asked once it has
    // ended.
    uint64 token = looper->Token();
    // A full queue behind a batch in hand: the batch of capacity 'FILL's was taken while the
    // looper held at 'HOLD', and it holds at the first of them while the queue fills again.
    ASSERT_EQ(looper->PostMessage('HOLD', keeper), N_OK);
    ASSERT_TRUE(keeper->hold.reached.Wait()) << "the looper never took 'HOLD'";
    // Posts until the first refusal and returns how many were accepted.
    auto fill = [&] {
        int32 taken = 0;
        while (looper->PostMessage('FILL', keeper) == N_OK)
            taken++;
        return taken;
    };
    // Exactly the capacity, because 'HOLD' has already left the queue and is in the handler's
    // hands. The second fill gives the same number since the looper took the first lot out as one
    // batch.
    EXPECT_EQ(fill(), N_LOOPER_QUEUE_CAPACITY);
    keeper->hold.Open();
    ASSERT_TRUE(keeper->fill.reached.Wait()) << "the looper never took the first 'FILL'";
    EXPECT_EQ(fill(), N_LOOPER_QUEUE_CAPACITY);
    EXPECT_EQ(looper->PostMessage('MORE', keeper), N_WOULD_BLOCK) << "the queue is full";
    // As a window's QuitRequested asks the application to quit.
    EXPECT_EQ(looper->PostMessage(N_QUIT_REQUESTED), N_OK) << "a full queue refused the quit";
    EXPECT_EQ(looper->PostMessage(N_QUIT_REQUESTED), N_OK) << "a second one, as well";
    keeper->fill.Open();
    ASSERT_TRUE(ended.Wait()) << "the looper never quit";
    // With a capacity of C, 2C messages were accepted; one was in hand at the quit and the other
    // 2C - 1 are never handled.
    EXPECT_EQ(keeper->filled.load(), 1)
        << "the quit came after the message in hand, before the rest of the batch and queue";
    // The flag is set by EndingLooper's destructor, before NLooper's lets go of the handlers:
    // the keeper is the looper's until the looper's thread has ended, which QuitAndWait waits
    // for (the looper has left the roster already, so it only waits).
    EXPECT_EQ(NLooper::QuitAndWait(token), N_BAD_HANDLER);
    delete keeper;
}

TEST(LooperQueue, ALooperMadeWhenNoDescriptorIsLeftStillHearsItsMessages)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own checks need descriptors of their own";
#endif
    // Run in a child process because the lowered limit would stay in force for the tests that
    // follow.
    ChildEnd end = RunInChild(
        [] {
            // As a module that leaks descriptors leaves the process: not one more can open,
            // so the looper has no eventfd to be woken by.
            // A new descriptor takes the lowest free number, which the limit then forbids.
            int lowest_free = eventfd(0, EFD_CLOEXEC);
            if (lowest_free < 0)
                return std::string("no descriptor to learn the lowest free number by");
            close(lowest_free);
            // The limit is one more than the highest number allowed. If 0, 1 and 2 are open, the
            // lowest free number is 3 and a limit of 3 leaves nothing to open; descriptors already
            // open keep working.
            rlimit none = { rlim_t(lowest_free), rlim_t(lowest_free) };
            if (setrlimit(RLIMIT_NOFILE, &none) != 0)
                return std::string("the limit could not be set");
            if (int probe = eventfd(0, EFD_CLOEXEC); probe >= 0) {
                close(probe);
                return std::string("a descriptor could still be opened");
            }
            RunningLooper running;
            // The post comes once the looper sleeps, when only a wake-up can reach it.
            nelk::detail::LooperState* state = nelk::detail::Access::State(running.looper);
            // Asks again and again under the queue's own mutex, where the flag is kept. The guard
            // ends with each turn, before the yield, so the looper can get the mutex to go to
            // sleep.
            for (bool asleep = false; !asleep; std::this_thread::yield()) {
                std::lock_guard lock(state->queue.mutex);
                asleep = state->queue.sleeping;
            }
            if (running.looper->PostMessage('POST', running.recorder) != N_OK)
                return std::string("the post was refused");
            return running.recorder->WaitFor(1) ? std::string()
                                                : std::string("the message never arrived");
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(end.Clean()) << end.Describe();
}

TEST(LooperQuit, QuitAndWaitEndsALooperByItsTokenFromAnyOtherThread)
{
    Flag ended;
    NLooper* looper = new EndingLooper(&ended);
    thread_id thread = looper->Run();
    uint64 token = looper->Token();
    // Called without the looper's lock, unlike Quit. The same token can be asked about again
    // afterwards, when the pointer is dead.
    EXPECT_EQ(NLooper::QuitAndWait(token), N_OK);
    EXPECT_TRUE(ended.IsSet()) << "the looper is gone when QuitAndWait returns";
    EXPECT_EQ(ended.thread, thread);
    EXPECT_EQ(NLooper::QuitAndWait(token), N_BAD_HANDLER) << "a looper that has gone";

    Flag idle_ended;
    NLooper* idle = new EndingLooper(&idle_ended);
    // The refusal leaves this looper alive, so the test still has to end it with Lock and Quit.
    EXPECT_EQ(NLooper::QuitAndWait(idle->Token()), N_NOT_ALLOWED) << "one that never ran";
    idle->Lock();
    idle->Quit();
    EXPECT_TRUE(idle_ended.IsSet());
}

// A looper whose destructor joins a thread that wants its lock, as a module's view joins its
// worker: the thread must be refused, or the looper's end would wait for it forever.
class JoiningLooper : public EndingLooper {
public:
    using EndingLooper::EndingLooper;
    // Runs before EndingLooper's destructor, so the flag is set only after the waiter has finished
    // and stored its answer. The join also keeps the looper in memory for as long as the waiter
    // uses it.
    ~JoiningLooper() override { waiter.join(); }
    std::thread waiter;
};

TEST(LooperLock, IsRefusedToOtherThreadsOnceTheLooperEnds)
{
    Flag ended;
    auto* looper = new JoiningLooper(&ended);
    looper->Run();
    ASSERT_TRUE(looper->Lock());
    NMessenger messenger(looper);
    std::atomic<status_t> answer { N_NO_INIT };
    // Started while the test holds the lock, so the waiter cannot get it before Quit. It has to be
    // assigned by then too, since the destructor joins it.
    looper->waiter = std::thread([looper, &answer] {
        status_t locked = looper->LockWithTimeout(N_INFINITE_TIMEOUT);
        if (locked == N_OK)
            looper->Unlock();
        answer = locked;
    });
    // Whether the thread waits already or asks later, the looper has begun to end for it.
    looper->Quit();
    EXPECT_TRUE(ended.IsSet());
    EXPECT_EQ(answer.load(), N_BAD_HANDLER)
        << "the lock of a looper that ends was refused, not given, with the status that a "
           "messenger to it gives: "
        << status_text(answer.load());
    EXPECT_EQ(messenger.SendMessage('LATE'), answer.load()) << "a messenger to it says the same";
}

// Reads the name the kernel keeps for the thread that handles it.
class ThreadNameReader : public NHandler {
public:
    void MessageReceived(NMessage*) override
    {
        // thread-self means the thread that opens the file, so this has to be read in the hook, on
        // the looper's thread.
        std::ifstream comm("/proc/thread-self/comm");
        std::string read;
        std::getline(comm, read);
        {
            std::lock_guard lock(mutex);
            seen = read;
        }
        // Set last, so a test that has waited for the flag finds the name already stored.
        name.Set(nelk::detail::CurrentThreadId());
    }
    std::string Seen()
    {
        std::lock_guard lock(mutex);
        return seen;
    }
    Flag name;

private:
    std::mutex mutex;
    std::string seen;
};

TEST(LooperThread, IsNamedAfterTheLooperForTopAndADebugger)
{
    // The looper's name and the thread name expected from it. In the third case 14 letters are
    // followed by a character of two bytes, the 15th and 16th, so it is left out whole and 14
    // remain. In the last, "a window of the" is exactly 15 bytes. An empty name falls back to
    // "looper".
    struct Case {
        const char* looper;
        const char* thread;
    } cases[] = {
        { "timer target", "timer target" },
        { "", "looper" },
        // The kernel keeps 15 bytes; the cut falls before a character, never inside one.
        { "abcdefghijklmn\xc3\xa9z", "abcdefghijklmn" },
        { "a window of the bar", "a window of the" },
    };
    for (const Case& c : cases) {
        Flag ended;
        auto* looper = new EndingLooper(&ended);
        // Replaces the "ending" given by the constructor, before Run starts the thread.
        looper->SetName(c.looper);
        auto* reader = new ThreadNameReader;
        looper->AddHandler(reader);
        looper->Run();
        ASSERT_EQ(looper->PostMessage('NAME', reader), N_OK);
        ASSERT_TRUE(reader->name.Wait()) << "the looper never handled its message";
        EXPECT_EQ(reader->Seen(), c.thread) << "the thread of the looper \"" << c.looper << "\"";
        looper->Lock();
        // The test deletes the reader itself, so the reader leaves the looper before Quit.
        looper->RemoveHandler(reader);
        looper->Quit();
        delete reader;
    }
}

} // namespace
