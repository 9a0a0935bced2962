// The queues a conversion run hands work through: producers push at the
// front, the taker pops from the back, so items leave in the order they came.
#pragma once

#include <atomic>
#include <cstddef>
#include <iterator>
#include <list>
#include <utility>

// Changed only under the lock that guards the queue. Every change also
// stores the new length in an atomic, so that a thread deciding whether to
// wait for room reads the length as it is now without taking the lock.
template <class T>
class vq_runQueue {
public:
    void push_front(const T& item)
    {
        items.push_front(item);
        length.store(items.size());
    }
    void push_back(const T& item)
    {
        items.push_back(item);
        length.store(items.size());
    }
    void pop_back()
    {
        items.pop_back();
        length.store(items.size());
    }
    void clear()
    {
        items.clear();
        length.store(0);
    }
    T& back() { return items.back(); }
    // Moves the oldest item that `wanted` accepts to *out; false when none does.
    template <class Wanted>
    bool take_oldest(Wanted wanted, T* out)
    {
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            if (!wanted(*it))
                continue;
            *out = std::move(*it);
            items.erase(std::next(it).base());
            length.store(items.size());
            return true;
        }
        return false;
    }
    bool empty() const { return items.empty(); }
    size_t size() const { return items.size(); }
    // The length after the last change; needs no lock.
    size_t waiting() const { return length.load(); }

private:
    std::list<T> items;
    std::atomic<size_t> length{0};
};
