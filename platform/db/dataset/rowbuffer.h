#pragma once
// The dataset's rows in memory: a map in the dataset's order whose nodes
// come from a pool of their own. Private to the dataset's files.
#include <cstddef>
#include <map>
#include <vector>

#include "platform/db/dataset/adotable.h"

namespace db {

// Buffer nodes come from a free list: a long walk gives back one node and
// takes one per row, which the general heap does slowly.
class NodePool {
public:
    NodePool() = default;
    NodePool(const NodePool &) = delete;
    NodePool &operator=(const NodePool &) = delete;
    ~NodePool() { release(); }
    void *take(size_t size);
    void give(void *p, size_t size) noexcept;
    void release() noexcept; // only while no node is out

private:
    struct Free { Free *next; };
    Free *free_ = nullptr;
    size_t size_ = 0;           // the one node size served; others go to the heap
#ifndef QT_NO_DEBUG
    size_t out_ = 0;            // nodes taken and not given back
#endif
    char *carve_ = nullptr;     // the unused end of the newest block
    size_t carveLeft_ = 0;
    std::vector<void *> blocks_;
};

template <class T>
struct PoolAllocator {
    using value_type = T;
    NodePool *pool;
    explicit PoolAllocator(NodePool *p) noexcept : pool(p) {}
    template <class U>
    PoolAllocator(const PoolAllocator<U> &o) noexcept : pool(o.pool) {}
    T *allocate(size_t n)
    {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        return static_cast<T *>(n == 1 ? pool->take(sizeof(T)) : ::operator new(n * sizeof(T)));
    }
    void deallocate(T *p, size_t n) noexcept
    {
        if (n == 1)
            pool->give(p, sizeof(T));
        else
            ::operator delete(p);
    }
    template <class U>
    bool operator==(const PoolAllocator<U> &o) const noexcept { return pool == o.pool; }
};

struct TADOTable::OrderKey {
    RowKey key;
    double sub = 0;       // below 0: a row added here just before `key`
    bool atEnd = false;   // a row added after every other row, in `sub` order
};

struct TADOTable::KeyLess {
    const ProviderCursor *cursor;
    bool operator()(const OrderKey &a, const OrderKey &b) const;
};

struct TADOTable::BufRow {
    Row row;
    bool isNew = false;
    bool gapAfter = false; // unread rows may stand between this and the next
    bool pinned = false;   // posted here: the cursor may not give it again
    bool away = false;     // posted here and kept where it was put, not at its key's place
};

struct TADOTable::Buffer
    : std::map<OrderKey, BufRow, KeyLess, PoolAllocator<std::pair<const OrderKey, BufRow>>> {
    using map::map;
};

// A place in the buffer, under a name the dataset's header can declare.
class TADOTable::Iter : public Buffer::iterator {
public:
    Iter() = default;
    Iter(Buffer::iterator it) : Buffer::iterator(it) {}
};

struct TADOTable::Rows {
    NodePool pool; // before buf: it outlives the buffer's nodes
    std::unique_ptr<Buffer> buf;
    Iter cur;
    // The keys of the rows kept away, in the cursor's order: a read that
    // meets one of them at its own place leaves it out.
    std::vector<RowKey> awayKeys;
};

struct TADOTable::Run {
    Iter first, last; // the rows just merged; both end() when none
};

} // namespace db
