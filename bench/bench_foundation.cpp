// Benchmarks of the foundation's hot helpers; filled in as they land.
#include <benchmark/benchmark.h>

// --- TString -----------------------------------------------------------------
#include "foundation/TString.h"

// A copy is one atomic increment, its destruction one decrement.
static void BM_TStringCopy(benchmark::State& state)
{
    const Tr::TString text("MIDI IN: VNX.7d Deck 1");
    for (auto _ : state) {
        Tr::TString copy(text);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_TStringCopy);

// Copies that other threads make and drop at the same time: the shared count's cost.
static void BM_TStringCopyContended(benchmark::State& state)
{
    static const Tr::TString text("shared between threads");
    for (auto _ : state) {
        Tr::TString copy(text);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_TStringCopyContended)->Threads(1)->Threads(4);

static void BM_TStringFormat(benchmark::State& state)
{
    const Tr::TString name("VNX.7m Mixer");
    for (auto _ : state) {
        Tr::TString line = Tr::TString::format("%s: note %d velocity %d", name, 60, 127);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_TStringFormat);

static void BM_TStringFormatC(benchmark::State& state)
{
    for (auto _ : state) {
        Tr::TString line = Tr::TString::formatC("%02X %02X %02X", 0x90, 0x3C, 0x7F);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_TStringFormatC);

// --- ZRWLock ------------------------------------------------------------------
#include "foundation/ZRWLock.h"

// The read side that every translated MIDI message takes: no writer present.
static void BM_ZRWLockUncontendedRead(benchmark::State& state)
{
    static Tr::ZRWLock lock;
    for (auto _ : state) {
        lock.lock(false);
        lock.unlock(false);
    }
}
BENCHMARK(BM_ZRWLockUncontendedRead);

// Several translating threads reading at once (the shared word's cost).
static void BM_ZRWLockConcurrentReads(benchmark::State& state)
{
    static Tr::ZRWLock lock;
    for (auto _ : state) {
        Tr::ZRWLockGuard hold(lock, false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ZRWLockConcurrentReads)->Threads(1)->Threads(4);

BENCHMARK_MAIN();
