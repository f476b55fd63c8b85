// Cost of converting an instant to local time, with the zone followed as the application does it
// and, for comparison, with the C library asked to re-read the zone before every conversion.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "common/time.hpp"

namespace {

using namespace std::chrono;

void BM_ToLocal(benchmark::State& state) {
    orrely::Instant t = sys_days(year{2026} / 12 / 17) + hours(8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orrely::to_local(t));
        t += minutes(1);
    }
}
BENCHMARK(BM_ToLocal);

void BM_TzsetThenLocaltime(benchmark::State& state) {
    std::time_t t = 1797494400;
    std::tm tm{};
    for (auto _ : state) {
        ::tzset();
        benchmark::DoNotOptimize(localtime_r(&t, &tm));
        t += 60;
    }
}
BENCHMARK(BM_TzsetThenLocaltime);

void BM_Localtime(benchmark::State& state) {
    std::time_t t = 1797494400;
    std::tm tm{};
    ::tzset();
    for (auto _ : state) {
        benchmark::DoNotOptimize(localtime_r(&t, &tm));
        t += 60;
    }
}
BENCHMARK(BM_Localtime);

}  // namespace
