#pragma once
// Splitting a picture's rows over worker threads (at most eight) for the pixel conversions.

#include <cstdint>
#include <memory>
#include <type_traits>

namespace corvane::media {

struct RowSplit {
    std::uint32_t workers = 1;       // 0: the calling thread converts every row itself
    std::uint32_t chunk_rows = 0;    // rows per chunk, the last chunk may be shorter
};

// How `rows` rows are split with `processors` logical processors (0 when unknown). With the
// 64-row minimum, small pictures and single-worker splits stay on the calling thread.
RowSplit plan_row_split(std::uint32_t rows, bool minimum_rows, std::uint32_t processors);

// The conversion of one chunk, `convert(first_row, row_count)`: a reference to a callable that
// outlives the call it is passed to, so that splitting a picture allocates nothing.
class RowTask {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<F>, RowTask>>>
    RowTask(F&& convert)  // NOLINT: converts from any callable, as std::function does
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(convert)))),
          call_([](void* object, std::uint32_t first, std::uint32_t count) {
              (*static_cast<std::remove_reference_t<F>*>(object))(first, count);
          }) {}

    void operator()(std::uint32_t first_row, std::uint32_t row_count) const { call_(object_, first_row, row_count); }

private:
    void* object_;
    void (*call_)(void*, std::uint32_t, std::uint32_t);
};

// Runs `convert(first_row, row_count)` for every chunk of the split and returns when all are done.
// Chunks run on a process-wide pool of persistent workers; the calling thread takes chunks too.
void run_row_workers(std::uint32_t rows, bool minimum_rows, RowTask convert);

// The number of logical processors the system reports, 0 when unknown.
std::uint32_t logical_processor_count();

}  // namespace corvane::media
