// Command-name matching: its speed, and how many allocations one call makes
// (global operator new is replaced in this program to count them).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

#include "commands/dispatch.hpp"

namespace {
// Counts every call of the replaced allocation functions; relaxed order suffices because only the
// total is read, before and after a run.
std::atomic<std::size_t> g_allocations{0};

void* counted(std::size_t size, std::size_t align = 0) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request still gets a real block, since malloc(0) may return null and the throwing
  // callers below would turn that into bad_alloc.
  if (size == 0) size = 1;
  // aligned_alloc is used only for alignments beyond max_align_t and wants the size rounded up to
  // a multiple of the alignment: 10 bytes at 64 become 64.
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                              : std::malloc(size);
  return p;
}

// Out of line: GCC otherwise sees free() meet operator new once both are
// inlined and warns of a mismatch that is not one.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }
}  // namespace

// Each throwing form turns a null block into bad_alloc; the nothrow forms below hand the null back
// instead.
void* operator new(std::size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = counted(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  if (void* p = counted(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
// Every delete form frees with free, which matches both malloc and aligned_alloc, whatever size or
// alignment it is told.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace {

// All fifteen names must match; a miss fails the run.
constexpr std::string_view kKnown[] = {
    "notify",   "kv_set",    "kv_get",    "fs_open",   "fs_show",     "fs_write",     "fs_close",     "open_url",
    "fs_delete", "fs_exists", "allow_dir", "default_dir", "win_dictate", "set_shortcut", "bootstrap_key",
};

// Near misses of every length class, and lengths that need no comparison.
constexpr std::string_view kUnknown[] = {
    "Notify",     "kv_sex",      "fs_opem",      "fs_writE",      "fs_deletes",  "default_di",
    "win_dictatE", "set_shortcuT", "bootstrap_keY", "bootstrap_key ", "x",          "fs_",
    "abcdefghij", "a_very_long_command_name_that_no_one_has",
};

template <std::size_t N>
void match_all(benchmark::State& state, const std::string_view (&names)[N], bool known) {
  // The count taken here and again after the loop gives the allocations of all the timed calls
  // together.
  std::size_t before = g_allocations.load();
  for (auto _ : state)
    for (std::string_view name : names) {
      benchmark::DoNotOptimize(name);
      auto cmd = tavelo::commands::match_command(name);
      // A known name that fails to match, or an unknown one that matches, marks the run as failed
      // rather than timing the wrong path.
      if (cmd.has_value() != known) state.SkipWithError("wrong match");
      benchmark::DoNotOptimize(cmd);
    }
  // With the fifteen known names and a million iterations this is fifteen million calls; an
  // allocs_per_call of 0 means matching allocated nothing.
  std::size_t calls = state.iterations() * N;
  state.counters["allocs_per_call"] =
      benchmark::Counter(double(g_allocations.load() - before) / double(calls));
  state.SetItemsProcessed(static_cast<std::int64_t>(calls));
}

void BM_MatchKnown(benchmark::State& state) { match_all(state, kKnown, true); }
void BM_MatchUnknown(benchmark::State& state) { match_all(state, kUnknown, false); }

// Shows that the counting works: a copy of a long name allocates once.
void BM_CounterCheck(benchmark::State& state) {
  // The 35-character name from the end of kUnknown; a std::string copy of it needs a heap block,
  // so a working counter reads about 1 here.
  std::string_view name = kUnknown[std::size(kUnknown) - 1];
  std::size_t before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(name);
    std::string copy(name);
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["allocs_per_call"] =
      benchmark::Counter(double(g_allocations.load() - before) / double(state.iterations()));
}

}  // namespace

BENCHMARK(BM_MatchKnown);
BENCHMARK(BM_MatchUnknown);
BENCHMARK(BM_CounterCheck);

BENCHMARK_MAIN();
