// The caches against plain references in the same run:
//  - in-memory lookups at 200 and 20,000 entries against a locked
//    std::unordered_map holding the same shared values (lookups must stay
//    constant-time as the cache grows);
//  - disk stores into caches holding 10 and 1,000 entries against writing the
//    same bytes to a file through a temporary file and a rename (the rest is
//    the cost of keeping the index on disk);
//  - a round trip of an hour's waveform through the disk cache.
// Compare the times within one run (ratios); absolute numbers depend on the machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <stdlib.h>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "Platform/Foundation/UUID.h"
#include "QVRMediaHolder/Cache/DiskMediaCache.h"
#include "QVRMediaHolder/Cache/InMemoryMediaCache.h"
#include "QVRMediaHolder/Core/AnalysisData/PeakData.h"
#include "QVRMediaHolder/Core/AnalysisData/WaveformData.h"

namespace {

using namespace QVRMediaHolder;
namespace fs = std::filesystem;

std::vector<MediaCacheKey> makeKeys(std::size_t count)
{
    std::vector<MediaCacheKey> keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        keys.push_back(MediaCacheKey(MediaID(platform::UUID(), std::nullopt, std::nullopt), CacheDataType::peak));
    return keys;
}

PeakData samplePeak() { return PeakData(1024, std::vector<float>(64, 0.5f), platform::Date(0)); }

void BM_InMemoryRetrieve(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    InMemoryMediaCache cache(static_cast<std::int64_t>(count), 7200);
    const auto keys = makeKeys(count);
    for (const auto& key : keys)
        cache.store(samplePeak(), key);
    std::size_t i = 0;
    for (auto _ : state) {
        auto value = cache.retrieve<PeakData>(keys[i++ % count]);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_InMemoryRetrieve)->Arg(200)->Arg(20'000);

void BM_ReferenceMapLookup(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    std::mutex mutex;
    std::unordered_map<MediaCacheKey, std::shared_ptr<const PeakData>> map;
    const auto keys = makeKeys(count);
    for (const auto& key : keys)
        map.emplace(key, std::make_shared<const PeakData>(samplePeak()));
    std::size_t i = 0;
    for (auto _ : state) {
        std::shared_ptr<const PeakData> found;
        {
            std::lock_guard lock(mutex);
            found = map.find(keys[i++ % count])->second;
        }
        std::optional<PeakData> value = *found;
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ReferenceMapLookup)->Arg(200)->Arg(20'000);

struct TempFolder {
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "qvrcache-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

void BM_DiskStore(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    TempFolder folder;
    DiskMediaCache cache(folder.path, 1'000'000'000, 604'800);
    const auto keys = makeKeys(count);
    for (const auto& key : keys)
        cache.store(samplePeak(), key);
    std::size_t i = 0;
    for (auto _ : state)
        cache.store(samplePeak(), keys[i++ % count]);
}
BENCHMARK(BM_DiskStore)->Arg(10)->Arg(1'000);

void BM_ReferenceFileWrite(benchmark::State& state)
{
    TempFolder folder;
    const auto bytes = platform::coding::PropertyListEncoder().encode(samplePeak());
    const fs::path target = folder.path / "entry.cache";
    const fs::path temp = folder.path / ".entry.cache.tmp";
    for (auto _ : state) {
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        fs::rename(temp, target);
    }
}
BENCHMARK(BM_ReferenceFileWrite);

// One hour of waveform at 100 buckets a second, stored and read back: the
// size of value an audio file really produces.
void BM_DiskRoundTripHourWaveform(benchmark::State& state)
{
    TempFolder folder;
    DiskMediaCache cache(folder.path, 1'000'000'000, 604'800);
    const WaveformData hour(100, std::vector<float>(360'000, -0.25f), std::vector<float>(360'000, 0.25f), 2,
                            platform::Date(0));
    const MediaCacheKey key(MediaID(), CacheDataType::waveform);
    for (auto _ : state) {
        cache.store(hour, key);
        auto back = cache.retrieve<WaveformData>(key);
        benchmark::DoNotOptimize(back);
    }
    state.counters["fileBytes"] = static_cast<double>(cache.sizeBytes());
}
BENCHMARK(BM_DiskRoundTripHourWaveform)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
