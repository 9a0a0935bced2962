// Outputs of the window that hold the thread saving a job's tiles where the
// test says until a condition lets it go, so that what the test looks at
// happens at that moment on any machine, however fast: a cancel that must
// land while the tiles are made or once the file is closed, a job that must
// last a known time. They also hold the worker as the driver's run begins,
// after the window has looked for a cancel and before the run takes one up,
// or once the run has taken its last tile, before it decides whether to
// finish its output, and in one run of a job that runs the driver more than
// once; and the thread reading a job's source as a reader says a given line
// (a refusal, a decoding's warning).
// They count the tiles given to the output, before and after it failed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "engine/base/reader_messages.h"
#include "engine/pyramid/driver_threads.h"
#include "engine/pyramid/kestrifier.h"
#include "engine/pyramid/output_factory.h"
#include "engine/pyramid/zoom_tile.h"
#include "outputs/output_factories.h"

namespace e2e {

// secondTile holds the thread saving the job's second tile (the first has
// gone to the output); finishing holds the worker once the driver's run has
// taken its last tile, as it is about to decide whether it finishes the
// output or a cancel came first; beforeFinish holds it as the driver
// finishes the output, before the output's finish begins.
enum class HoldAt { nowhere, runBegin, firstTile, secondTile, finishing, beforeFinish, afterClose };

// Where the held outputs hold, and what lets them go.
struct Hold {
    std::atomic<HoldAt> at{HoldAt::nowhere};
    // The driver's run, counted from 1 since the hold was armed, in which
    // the outputs hold (a verify job runs once per level); 0: any run.
    std::atomic<int> run{0};
    std::atomic<int> runsBegun{0};
    std::atomic<bool> firstTileTaken{false};
    std::atomic<int> tilesSeen{0};
    // Tiles given to the output, and those given once it had failed (its
    // own failure, or a tile an encoder thread could not write); its
    // finishes.
    std::atomic<int> tilesGiven{0};
    std::atomic<int> tilesGivenAfterAFailure{0};
    std::atomic<int> finishes{0};
    std::atomic<bool> runBeginTaken{false};
    // A reader's line held the run (ReaderLineHoldScope).
    std::atomic<bool> lineTaken{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> letGoByTheCondition{false};
    // Lets go whatever the condition says (the test is over).
    std::atomic<bool> released{false};
    std::atomic<std::chrono::steady_clock::time_point> heldSince{};
    // The output's aborts since the hold was armed, and those that came
    // while the output held a thread (a tile being saved, a finish).
    std::atomic<int> aborts{0};
    std::atomic<int> abortsWhileHolding{0};
    // Set while no job runs.
    std::function<bool()> letGo;
    // Called as the output's finish has returned, before the job removes a
    // failed output; set while no job runs.
    std::function<void()> afterFinish;

    void arm(HoldAt where, int inRun = 0) {
        run = inRun;
        runsBegun = 0;
        firstTileTaken = false;
        tilesSeen = 0;
        tilesGiven = 0;
        tilesGivenAfterAFailure = 0;
        finishes = 0;
        runBeginTaken = false;
        lineTaken = false;
        letGoByTheCondition = false;
        aborts = 0;
        abortsWhileHolding = 0;
        at = where;
    }
    // The outputs hold in the run going on now.
    bool inHeldRun() const { return run == 0 || runsBegun == run; }
};
inline Hold hold;

// Holds the calling thread until the condition lets it go, for minutes at
// most: the test fails on its own checks if the condition never comes.
inline void holdHere() {
    hold.heldSince = std::chrono::steady_clock::now();
    hold.holding = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (std::chrono::steady_clock::now() < end && !hold.released) {
        if (hold.letGo && hold.letGo()) {
            hold.letGoByTheCondition = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    hold.holding = false;
}

// Counts the driver's runs; holds the worker as the first run of the job
// begins, or as the held run decides on finishing, where the hold says.
inline void holdAtRunMoment(RunMoment moment) {
    if (moment == RunMoment::begin) {
        ++hold.runsBegun;
        if (hold.at == HoldAt::runBegin && !hold.runBeginTaken.exchange(true)) holdHere();
    } else if (moment == RunMoment::finishing && hold.at == HoldAt::finishing && hold.inHeldRun()) {
        holdHere();
    }
}

// One of the window's outputs, holding the thread that saves the job's first
// tile, or the worker once the output is finished, where the hold says.
template <class Output>
struct Held : Output {
    bool saveTile(vq_zoom_tile_base* tile) override {
        ++hold.tilesGiven;
        if (encoderFailures > 0 || Output::hasFailed()) ++hold.tilesGivenAfterAFailure;
        if (hold.inHeldRun()) {
            if (hold.at == HoldAt::firstTile && !hold.firstTileTaken.exchange(true)) holdHere();
            if (hold.at == HoldAt::secondTile && hold.tilesSeen.fetch_add(1) == 1) holdHere();
        }
        return Output::saveTile(tile);
    }
    bool finish() override {
        ++hold.finishes;
        if (hold.at == HoldAt::beforeFinish && hold.inHeldRun()) holdHere();
        const bool done = Output::finish();
        if (hold.afterFinish) hold.afterFinish();
        if (hold.at == HoldAt::afterClose && hold.inHeldRun()) holdHere();
        return done;
    }
    void abort() override {
        ++hold.aborts;
        if (hold.holding) ++hold.abortsWhileHolding;
        Output::abort();
    }
    static vq_zoomoutput_base* make(vq_zoomoutput_base** out) {
        auto* output = new Held;
        output->addRef();
        *out = output;
        return output;
    }
};

// A hold's scope begins: nothing held yet, `letGo` the condition.
inline void beginHolds(std::function<bool()> letGo) {
    hold.released = false;
    hold.letGo = std::move(letGo);
    hold.arm(HoldAt::nowhere);
}

// A hold's scope ends: what is held is let go, and the thread it held has
// left the hold (within a minute).
inline void endHolds() {
    hold.released = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (hold.holding && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// While it lives the window makes held outputs of its type; the window's
// own outputs come back when it ends, once nothing is held.
template <class Output>
class HeldOutputScope {
public:
    HeldOutputScope(int outputType, std::function<bool()> letGo) {
        beginHolds(std::move(letGo));
        setOutputFactory(outputType, &Held<Output>::make);
        setRunTestHook(&holdAtRunMoment);
    }
    ~HeldOutputScope() {
        endHolds();
        hold.at = HoldAt::nowhere;
        setRunTestHook(nullptr);
        registerOutputFactories();
    }
    HeldOutputScope(const HeldOutputScope&) = delete;
    HeldOutputScope& operator=(const HeldOutputScope&) = delete;
};

// The start of the reader's line at which ReaderLineHoldScope holds the
// reading thread; set while no job runs.
inline std::string heldLine;

// Holds the thread reading the job's source as a reader says the first line
// that begins with heldLine (a refusal of a damaged tile or strip, once the
// job's log has it), until the condition lets it go.
inline void holdAtReaderLine(const char* line) {
    if (line != nullptr && std::string(line).rfind(heldLine, 0) == 0 && !hold.lineTaken.exchange(true))
        holdHere();
}

// While it lives, a reader's line that begins with `line` holds the reading
// thread of the job running then, once, until `letGo` lets it go.
class ReaderLineHoldScope {
public:
    ReaderLineHoldScope(const std::string& line, std::function<bool()> letGo) {
        beginHolds(std::move(letGo));
        heldLine = line;
        setReaderMessageTestHook(&holdAtReaderLine);
    }
    ~ReaderLineHoldScope() {
        endHolds();
        setReaderMessageTestHook(nullptr);
    }
    ReaderLineHoldScope(const ReaderLineHoldScope&) = delete;
    ReaderLineHoldScope& operator=(const ReaderLineHoldScope&) = delete;
};

}  // namespace e2e
