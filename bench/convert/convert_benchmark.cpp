// Conversions per second of ConvertAddress, each beside its floor: the std::from_chars
// calls on the same number parts plus the std::to_chars of the result, and nothing else.
#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <string_view>

#include "convert/convert_address.h"

namespace {

double ParseFloor(std::string_view part) {
    double v = 0;
    std::from_chars(part.data(), part.data() + part.size(), v, std::chars_format::fixed);
    return v;
}

void FormatFloor(double v) {
    std::array<char, 32> buffer;
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), v, std::chars_format::fixed);
    benchmark::DoNotOptimize(result.ptr);
}

void BM_ConvertAddress(benchmark::State& state, std::string_view address) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(address);
        auto result = plcmodbus::ConvertAddress(address);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FloorWord(benchmark::State& state) {  // %QW100
    std::string_view offset = "100";
    for (auto _ : state) {
        benchmark::DoNotOptimize(offset);
        FormatFloor(ParseFloor(offset) / 2 + 2049);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FloorBit(benchmark::State& state) {  // %IX10.3
    std::string_view byte = "10", bit = "3";
    for (auto _ : state) {
        benchmark::DoNotOptimize(byte);
        benchmark::DoNotOptimize(bit);
        FormatFloor(ParseFloor(byte) * 8 + ParseFloor(bit) + 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FloorError(benchmark::State& state) {  // %IWabc: the one number part fails to parse
    std::string_view offset = "abc";
    for (auto _ : state) {
        benchmark::DoNotOptimize(offset);
        benchmark::DoNotOptimize(ParseFloor(offset));
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(BM_ConvertAddress, word, std::string_view("%QW100"));
BENCHMARK(BM_FloorWord);
BENCHMARK_CAPTURE(BM_ConvertAddress, bit, std::string_view("%IX10.3"));
BENCHMARK(BM_FloorBit);
BENCHMARK_CAPTURE(BM_ConvertAddress, error, std::string_view("%IWabc"));
BENCHMARK(BM_FloorError);

BENCHMARK_MAIN();
