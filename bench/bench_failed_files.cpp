// The failed-file list's entry of a job whose output could not write tens of
// thousands of tiles (a disk full early in a large job): the count line and
// one "Not written: ..." line per tile, as the tile folder output reports
// them, built into the entry as the window does on its own thread once the
// job has ended.
//
// BM_FailedFileEntry/before builds it as the window did before the entry was
// bounded: each line looked for among the lines kept before it (kept here
// only, so that the old and the new forms run side by side); /now is
// MainAppWindow::failedFileEntry. The argument is the number of unwritten
// tiles (1580, 8298 and 32700: jobs of the issue that reported the window
// freezing).
#include <string>

#include "app/MainAppWindow.h"
#include "bench/bench_main.h"

namespace {

// The entry as it was built before: every line searched for among those kept.
juce::String failedFileEntryBefore(const juce::StringArray& causes, const juce::String& sourcePath) {
    juce::StringArray lines;
    juce::String named = sourcePath + " failed to process";
    for (const auto& cause : causes)
        for (const auto& line : juce::StringArray::fromLines(cause)) {
            if (line.trim().isEmpty()) continue;
            if (line.trimEnd().endsWith(" failed to process"))
                named = line.trimEnd();
            else if (!lines.contains(line))
                lines.add(line);
        }
    lines.add(named);
    return lines.joinIntoString("\n") + "\n";
}

// The causes of a tile folder job from a 40000 x 40000 picture whose disk
// filled: the output's errors as one text, then its name.
juce::StringArray unwrittenTileCauses(int tiles) {
    std::string errors = std::to_string(tiles) + " tile files could not be written: No space left on device\n";
    const int across = 157;
    for (int i = 0; i < tiles; ++i)
        errors += "Not written: /data/scans/big/TileGroup" + std::to_string(i / 256) + "/8-" +
                  std::to_string(i % across) + "-" + std::to_string(i / across) + ".jpg\n";
    errors += "/data/scans/big failed to process\n";
    juce::StringArray causes;
    causes.add("Writing JPEG data failed: Output file write error --- out of disk space?\n");
    causes.add(juce::String::fromUTF8(errors.c_str()));
    return causes;
}

template <juce::String (*entry)(const juce::StringArray&, const juce::String&)>
void BM_FailedFileEntry(benchmark::State& state) {
    const juce::StringArray causes = unwrittenTileCauses(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        const juce::String built = entry(causes, "/data/scans/big.jpg");
        bytes = built.getNumBytesAsUTF8();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["entry_bytes"] = static_cast<double>(bytes);
}

BENCHMARK_TEMPLATE(BM_FailedFileEntry, failedFileEntryBefore)
    ->Name("BM_FailedFileEntry/before")
    ->Arg(1580)
    ->Arg(8298)
    ->Arg(32700)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FailedFileEntry, MainAppWindow::failedFileEntry)
    ->Name("BM_FailedFileEntry/now")
    ->Arg(1580)
    ->Arg(8298)
    ->Arg(32700)
    ->Unit(benchmark::kMillisecond);

} // namespace

VQ_BENCHMARK_MAIN()
