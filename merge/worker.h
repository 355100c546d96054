// The merge's second thread and how the two threads wait for each other.
//
// - SpinThenSleep: one wait of one thread, by looks in a loop. Spins for its
//   first 50 microseconds, then naps 100 microseconds between looks. Any
//   thread; not shared between threads.
// - Worker: the one thread of the process that runs jobs for the merges.
//   Started by the first job and kept until the process ends. One job at a
//   time; TryRun never blocks. Its own waits for a job spin for 20 ms,
//   giving up the processor at every look, then sleep until a job or Rest.
// - WorkerJob: a job handed to the worker, or to a thread of its own when the
//   worker is busy (a merge run while another one yields). Made and waited
//   for by one thread, the merge's. Its destructor blocks until the job ends;
//   the job must not wait for anything of the thread that made it.
// - RunBoth: the usual shape of the shared work: one part on the merge's
//   thread, the other as a WorkerJob; while the merge's thread waits for the
//   other part it calls its `wait` (the merge's checkpoint) every 5 ms.
// - BlockQueue: a bounded queue (a ring of four slots) of blocks of output,
//   gathered by both threads and written in order by the merge's thread
//   alone. Its mutex guards every slot's state; a block's contents belong to
//   the thread that took it until Gathered, then to the writer until Written.
//
// On a virtual machine whose other processor idles, waking a sleeping
// thread can take milliseconds, as much as a whole step of a merge of a
// million entries: so the worker is started once and kept, waits for its
// next job by spinning for a while before it sleeps, and the merge's own
// waits for it spin too.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace Merge {

// A short pause in a spinning loop.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// A wait that spins for its first 50 microseconds, then naps between its
// looks: a long wait (as for a slow disk) should not keep a processor busy,
// nor take from the thread it waits for where the two share a core.
class SpinThenSleep {
public:
    // One look's pause: call it between two looks at what is waited for.
    void Wait() {
        if (++looks_ % 64 == 0 && !napping_) napping_ = std::chrono::steady_clock::now() - start_ > SpinFor;
        if (napping_)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        else
            Pause();
    }
    bool Napping() const { return napping_; }

private:
    static constexpr auto SpinFor = std::chrono::microseconds(50);
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    unsigned looks_ = 0;
    bool napping_ = false;
};

// The process's worker thread.
class Worker {
public:
    static Worker& Instance();
    ~Worker();

    // Runs `job` on the worker, then sets `done`; false (and nothing done)
    // when the worker is busy. Any thread; never blocks for long.
    bool TryRun(std::function<void()> job, std::atomic<bool>& done);

    // No job will come soon (a merge has ended): the worker sleeps at once
    // rather than spinning.
    void Rest() { resting_.store(true, std::memory_order_relaxed); }

private:
    static constexpr auto SpinFor = std::chrono::milliseconds(20);
    Worker() = default;
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    std::atomic<bool>* done_ = nullptr;
    std::atomic<bool> posted_{false}, busy_{false}, quit_{false}, resting_{false};
    std::thread thread_;
};

// A job that runs on the worker (or on a thread of its own when the worker
// is busy) while the thread that made it goes on. Leaving the scope waits
// for the job; an exception the job threw comes back through Finish.
class WorkerJob {
public:
    template <class Job>
    explicit WorkerJob(Job&& job) {
        std::function<void()> run = [this, job = std::forward<Job>(job)]() mutable {
            try {
                job();
            } catch (...) {
                error_ = std::current_exception();
            }
        };
        if (!Worker::Instance().TryRun(run, done_)) {
            own_ = std::thread([this, run]() mutable {
                run();
                done_.store(true, std::memory_order_release);
            });
        }
    }
    WorkerJob(const WorkerJob&) = delete;
    WorkerJob& operator=(const WorkerJob&) = delete;
    ~WorkerJob() {
        while (!Ended(std::chrono::milliseconds(5))) {}
        if (own_.joinable()) own_.join();
    }

    // Waits up to `most` for the job; true once it has ended.
    bool Ended(std::chrono::microseconds most) {
        const auto until = std::chrono::steady_clock::now() + most;
        for (unsigned looks = 0; !done_.load(std::memory_order_acquire); ++looks) {
            if ((looks % 64 == 0 || wait_.Napping()) && std::chrono::steady_clock::now() >= until) return false;
            wait_.Wait();
        }
        return true;
    }
    // Waits for the job and throws what it threw.
    void Finish() {
        while (!Ended(std::chrono::milliseconds(5))) {}
        if (own_.joinable()) own_.join();
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::atomic<bool> done_{false};
    std::exception_ptr error_;
    std::thread own_;
    SpinThenSleep wait_;
};

// A worker pays only for large merges: below this many entries everything
// runs on the merge's thread (RunBoth with `parallel` false runs the two
// parts one after the other; the helper's part then reaches no checkpoint
// of RunBoth's, so a long one must be given the merge thread's own).
constexpr std::uint64_t ParallelFrom = 100000;

// Runs `helper()` as a WorkerJob while this thread runs `own()`, then waits
// for the helper, calling `wait()` every 5 ms meanwhile (the merge's
// checkpoint, which yields about every 10 ms and returns false when the
// merge is to stop). `stop` tells the helper to give up: it
// looks at it between its pieces of work. True when both parts finished
// their work.
template <class Own, class Helper, class Wait>
bool RunBoth(bool parallel, Own&& own, Helper&& helper, Wait&& wait, std::atomic<bool>& stop) {
    if (!parallel) return own() && helper();
    bool helperDone = false;
    WorkerJob other([&] { helperDone = helper(); });
    // Should this thread's part throw, the helper stops before the job
    // (which waits for it) goes away.
    struct StopOnUnwind {
        std::atomic<bool>& stop;
        ~StopOnUnwind() {
            if (std::uncaught_exceptions() > 0) stop = true;
        }
    } guard{stop};
    bool ok = own();
    if (!ok) stop = true;
    while (!other.Ended(std::chrono::milliseconds(5))) {
        if (ok && !wait()) {
            ok = false;
            stop = true;
        }
    }
    other.Finish();
    return helperDone && ok;
}

// The blocks of output of a writing, gathered by two threads into a ring of
// buffers and written in order by the one that may write. Each thread takes
// the next block to gather as it becomes free; the writer writes block after
// block and, while the next one is not ready, gathers one itself. Every call
// but Buffer and Stop is made with `mutex` held.
template <class Block>
class BlockQueue {
public:
    static constexpr std::uint64_t Slots = 4;

    explicit BlockQueue(std::uint64_t blocks) : blocks_(blocks) {}

    // Takes the next block to gather, up to `limit` (exclusive); false
    // when there is none to take now (`done`: none will come).
    bool Take(std::uint64_t limit, std::uint64_t& block, bool& done) {
        done = stopped_ || next_ >= blocks_;
        if (done || next_ >= limit || state_[next_ % Slots] != Free) return false;
        block = next_++;
        state_[block % Slots] = Gathering;
        return true;
    }
    void Gathered(std::uint64_t block) {
        state_[block % Slots] = Ready;
        Changed();
    }
    bool IsReady(std::uint64_t block) const { return state_[block % Slots] == Ready; }
    void Written(std::uint64_t block) {
        state_[block % Slots] = Free;
        Changed();
    }
    // No block is taken after this (takes the mutex itself).
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex);
        stopped_ = true;
        Changed();
    }
    // Waits (the lock let go meanwhile) until `until()` holds, doing other
    // work meanwhile as long as `idle()` finds some (it returns false when
    // there is none). The lock is taken again only after a change, so that
    // the waiting does not hold up the thread that makes it.
    template <class Predicate, class Idle>
    void Wait(std::unique_lock<std::mutex>& lock, Predicate&& until, Idle&& idle) {
        SpinThenSleep wait;
        while (!until()) {
            const std::uint64_t seen = changes_.load(std::memory_order_acquire);
            lock.unlock();
            while (changes_.load(std::memory_order_acquire) == seen)
                if (!idle()) wait.Wait();
            lock.lock();
        }
    }
    // Lets the lock go until the next change or for a few microseconds.
    void WaitAWhile(std::unique_lock<std::mutex>& lock) {
        const std::uint64_t seen = changes_.load(std::memory_order_acquire);
        lock.unlock();
        for (int spins = 0; spins < 256 && changes_.load(std::memory_order_acquire) == seen; ++spins) Pause();
        lock.lock();
    }
    // A slot's buffer: its contents belong to whoever holds the block.
    Block& Buffer(std::uint64_t block) { return buffers_[block % Slots]; }

    std::mutex mutex;  // guards everything but the buffers' contents

private:
    enum State { Free, Gathering, Ready };
    void Changed() { changes_.fetch_add(1, std::memory_order_release); }
    std::atomic<std::uint64_t> changes_{0};  // counts the changes of state
    std::uint64_t blocks_, next_ = 0;
    State state_[Slots] = {Free, Free, Free, Free};
    bool stopped_ = false;
    Block buffers_[Slots];
};

}  // namespace Merge
