#include "worker.h"

#include <utility>

namespace Merge {

Worker& Worker::Instance() {
    static Worker one;
    return one;
}

Worker::~Worker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

bool Worker::TryRun(std::function<void()> job, std::atomic<bool>& done) {
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true)) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = std::move(job);
        done_ = &done;
        resting_.store(false, std::memory_order_relaxed);
        posted_.store(true, std::memory_order_release);
        if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    }
    wake_.notify_one();
    return true;
}

void Worker::Loop() {
    for (;;) {
        const auto until = std::chrono::steady_clock::now() + SpinFor;
        for (unsigned spins = 1; !posted_.load(std::memory_order_acquire) && !quit_.load(std::memory_order_relaxed) &&
                                 !resting_.load(std::memory_order_relaxed);
             ++spins) {
            if (spins % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
            // Where the two threads share one processor, its spin would take
            // the processor from the merge for a whole time slice: it gives
            // it up at every look (with a free processor, that is at once
            // back here).
            std::this_thread::yield();
        }
        std::function<void()> job;
        std::atomic<bool>* done = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return posted_.load() || quit_.load(); });
            if (!posted_.load()) return;
            job = std::move(job_);
            done = done_;
            posted_.store(false);
        }
        job();
        busy_.store(false, std::memory_order_release);
        done->store(true, std::memory_order_release);
    }
}

}  // namespace Merge
