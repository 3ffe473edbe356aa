#include "media/row_workers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane::media {

namespace {

constexpr std::uint32_t max_workers = 8;
constexpr std::uint32_t minimum_parallel_rows = 64;

// One split picture. It lives on the stack of the thread that submits it, which returns only
// once every chunk is done and no worker holds the job any more.
struct Job {
    RowTask convert;
    std::uint32_t rows = 0;
    std::uint32_t chunk_rows = 0;
    std::uint32_t chunks = 0;
    std::atomic<std::uint32_t> next{0};
    std::atomic<std::uint32_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::uint32_t holders = 0;  // workers between taking the job and letting it go; under `mutex`

    explicit Job(RowTask task) : convert(task) {}

    // Claims and converts one chunk; false when none is left.
    bool run_one() {
        const std::uint32_t k = next.fetch_add(1, std::memory_order_relaxed);
        if (k >= chunks) return false;
        const std::uint32_t first = k * chunk_rows;
        convert(first, std::min(chunk_rows, rows - first));
        if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) {
            std::lock_guard lock(mutex);
            finished.notify_all();
        }
        return true;
    }
};

// Persistent unnamed workers; the thread that submits a job works on it as well. Locks are taken
// in one order: the pool's, then a job's.
class RowWorkerPool {
public:
    explicit RowWorkerPool(std::uint32_t helpers) {
        for (std::uint32_t i = 0; i < helpers; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer helpers: the submitting thread converts what they would have
            }
        }
    }
    ~RowWorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void run(Job& job) {
        if (!threads_.empty() && job.chunks > 1) {
            {
                std::lock_guard lock(mutex_);
                jobs_.push_back(&job);
            }
            if (job.chunks - 1 >= threads_.size()) wake_.notify_all();
            else for (std::uint32_t i = 0; i + 1 < job.chunks; ++i) wake_.notify_one();
        }
        while (job.run_one()) {
        }
        retire(&job);  // from here on no worker can take it
        std::unique_lock lock(job.mutex);
        job.finished.wait(lock, [&] { return job.done.load(std::memory_order_acquire) == job.chunks && job.holders == 0; });
    }

private:
    void retire(Job* job) {
        std::lock_guard lock(mutex_);
        auto it = std::find(jobs_.begin(), jobs_.end(), job);
        if (it != jobs_.end()) jobs_.erase(it);
    }

    void work() {
        while (true) {
            Job* job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                job = jobs_.front();
                std::lock_guard hold(job->mutex);
                ++job->holders;
            }
            if (!job->run_one()) retire(job);
            std::lock_guard hold(job->mutex);
            if (--job->holders == 0) job->finished.notify_all();  // the job may end once this lock is released
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job*> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Never destroyed: a conversion may still be running on a session thread while the process exits.
RowWorkerPool& pool() {
    static auto* instance = new RowWorkerPool(std::max(std::min(logical_processor_count(), max_workers), 1u) - 1);
    return *instance;
}

}  // namespace

std::uint32_t logical_processor_count() { return std::thread::hardware_concurrency(); }

RowSplit plan_row_split(std::uint32_t rows, bool minimum_rows, std::uint32_t processors) {
    RowSplit split;
    if (minimum_rows) {
        split.workers = processors == 0 ? 1 : std::min({processors, std::max(rows, 1u), max_workers});
        if (rows < minimum_parallel_rows || split.workers <= 1) {
            split.workers = 0;
            split.chunk_rows = rows;
            return split;
        }
    } else {
        split.workers = processors == 0 ? 1 : std::min(processors, max_workers);
    }
    split.chunk_rows = std::max((rows + split.workers - 1) / split.workers, 1u);
    return split;
}

void run_row_workers(std::uint32_t rows, bool minimum_rows, RowTask convert) {
    const RowSplit split = plan_row_split(rows, minimum_rows, logical_processor_count());
    if (split.workers == 0) {
        convert(0, rows);
        return;
    }
    if (rows == 0) return;
    Job job(convert);
    job.rows = rows;
    job.chunk_rows = split.chunk_rows;
    job.chunks = (rows + split.chunk_rows - 1) / split.chunk_rows;
    pool().run(job);
}

}  // namespace corvane::media
