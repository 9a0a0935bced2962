// A lack of memory where a test wants it: the engine's factories allocate
// with the nothrow form of new and give up when it returns null, as it does
// when memory runs out. The program that links this file has that form fail
// once on request.
#pragma once

namespace apptest {

// While it lives, one nothrow allocation of the calling thread fails: the
// one after `spared` others have succeeded. Other threads and the
// allocations after it are untouched.
class FailingAllocation {
public:
    explicit FailingAllocation(int spared);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether the allocation that fails has come.
    bool happened() const;
};

} // namespace apptest
