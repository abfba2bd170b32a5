// What the bridge's store costs a change: a device's poll of 200 changes kept and committed
// (on disk, synchronous=FULL), as while the broker is away; and a recording's 10,000 changes
// of a poll. CPU time is the figure: the wait for the disk is no CPU.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "history/change_store.h"
#include "history/recording.h"

namespace {

namespace fs = std::filesystem;

std::string Fresh(const char* name) {
    const fs::path path = fs::temp_directory_path() / name;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
    return path.string();
}

void KeepAPoll(benchmark::State& state) {
    auto store = plcmodbus::history::ChangeStore::Open(Fresh("store_benchmark.sqlite"),
                                                       {10'000'000, 2'000'000'000});
    const std::string topic = "plant/plc17/T123";
    const std::string payload =
        R"({"value":4711,"quality":"good","address":"%MW246","type":"u16","time":"2026-12-21T14:03:07.250Z"})";
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i)
            (void)(*store)->add("2026-12-21T14:03:07.250Z", topic, payload);
        (void)(*store)->commit();
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(KeepAPoll)->Unit(benchmark::kMicrosecond);

void RecordAPoll(benchmark::State& state) {
    auto writer = plcmodbus::history::RecordingWriter::Open(Fresh("record_benchmark.sqlite"));
    const auto tag = *plcmodbus::protocol::ParseTag("%MW246");
    const std::uint16_t entities[] = {4711};
    for (auto _ : state) {
        for (int i = 0; i < 10'000; ++i)
            (void)(*writer)->add(plcmodbus::history::Recorded(
                "2026-12-21T14:03:07.250Z", 1'797'864'088'800'780, "127.0.0.1:502", "T123",
                "%MW246", "u16", tag, entities, "good"));
        (void)(*writer)->commit();
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(RecordAPoll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
