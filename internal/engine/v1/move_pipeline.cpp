#include "internal/engine/v1/move_pipeline.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <stop_token>
#include <system_error>
#include <thread>

#include "internal/base/format.h"
#include "internal/engine/v1/device_io.h"

namespace orlix::engine {

namespace {

constexpr uint64_t maxInt64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Raw disk handles want transfers from sector-aligned memory; 4096 covers
// every sector size in use.
constexpr size_t chunkBufferAlignment = 4096;

struct AlignedDelete {
    void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t{chunkBufferAlignment}); }
};

// A chunk buffer reused from chunk to chunk, which keeps the copy from paying
// a fresh allocation (and the kernel's page zeroing) per chunk; it only grows
// when a larger chunk comes.
class ChunkBuffer {
public:
    Result<std::span<std::byte>> get(uint64_t size) {
        if (size > capacity_) {
            data_.reset();
            capacity_ = 0;
            auto* p =
                static_cast<std::byte*>(::operator new[](size, std::align_val_t{chunkBufferAlignment}, std::nothrow));
            if (p == nullptr) return fail(errorf("allocate chunk buffer of %d bytes: out of memory", size));
            data_.reset(p);
            capacity_ = size;
        }
        return std::span<std::byte>(data_.get(), size);
    }

private:
    std::unique_ptr<std::byte[], AlignedDelete> data_;
    uint64_t capacity_ = 0;
};

// A chunk on its way from the reader to the writer.
struct Slot {
    ChunkBuffer buffer;
    CopyChunk chunk;
    std::span<std::byte> data;
    Status read;
    std::vector<ByteRange> unreadable;  // with a read that left sectors unread
};

// The hand-off between the reader and the writer: empty slots go to the
// reader, filled ones (or one carrying the read error) to the writer, in
// walk order. stop() is the writer leaving; the reader then gets no more
// empty slots and ends.
class SlotQueue {
public:
    explicit SlotQueue(size_t slots) {
        for (size_t i = 0; i < slots; ++i) empty_.push_back(&slots_[i]);
    }

    Slot* takeEmpty() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopped_ || !empty_.empty(); });
        if (stopped_) return nullptr;
        return pop(empty_);
    }
    void putFilled(Slot* slot) { put(filled_, slot); }
    Slot* takeFilled() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !filled_.empty(); });
        return pop(filled_);
    }
    void putEmpty(Slot* slot) { put(empty_, slot); }
    void stop() {
        {
            std::lock_guard lock(mu_);
            stopped_ = true;
        }
        cv_.notify_all();
    }

private:
    static Slot* pop(std::deque<Slot*>& from) {
        Slot* slot = from.front();
        from.pop_front();
        return slot;
    }
    void put(std::deque<Slot*>& to, Slot* slot) {
        {
            std::lock_guard lock(mu_);
            to.push_back(slot);
        }
        cv_.notify_all();
    }

    std::array<Slot, moveChunkBuffers> slots_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Slot*> empty_, filled_;
    bool stopped_ = false;
};

Status readChunk(platform::ReaderWriterAt& rw, Slot& slot, const CopyChunk& chunk, const CopyIoOptions& io,
                 const std::stop_token& stop) {
    slot.chunk = chunk;
    if (chunk.size > maxInt64) return fail(errorf("chunk size %d overflows int", chunk.size));
    slot.data = TRY(slot.buffer.get(chunk.size));
    if (Status s = readRetrying(rw, slot.data, chunk.source, io.sectorSize, io.retry, slot.unreadable, stop); !s)
        return fail(errorf("read chunk at %d: %w", chunk.source, s.error()));
    return ok();
}

// Reads the walk's chunks in order until all are handed over, a read fails
// (the failed slot is handed over too), or the writer stops.
void readChunks(platform::ReaderWriterAt& rw, const ChunkWalk& walk, const CopyIoOptions& io, SlotQueue& queue,
                const std::stop_token& stop) {
    for (uint64_t i = 0; i < walk.count(); ++i) {
        Slot* slot = queue.takeEmpty();
        if (slot == nullptr) return;
        slot->read = readChunk(rw, *slot, walk.at(i), io, stop);
        const bool failed = !slot->read;
        queue.putFilled(slot);
        if (failed) return;
    }
}

// Owns the reader thread: on every way out the queue is stopped first, so a
// reader waiting for an empty slot wakes, and a reader retrying a read is
// told to give up; then the thread is joined.
class ReaderThread {
public:
    explicit ReaderThread(SlotQueue& queue) : queue_(queue) {}
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;
    ~ReaderThread() {
        queue_.stop();
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }

    Status start(platform::ReaderWriterAt& rw, const ChunkWalk& walk, const CopyIoOptions& io) {
        try {
            thread_ = std::jthread(
                [&rw, &walk, &io, this](std::stop_token stop) { readChunks(rw, walk, io, queue_, stop); });
        } catch (const std::system_error& e) {
            return fail(errorf("start chunk reader: %s", e.what()));
        }
        return ok();
    }

private:
    SlotQueue& queue_;
    std::jthread thread_;
};

}  // namespace

ChunkWalk::ChunkWalk(uint64_t source, uint64_t target, uint64_t size, uint64_t chunkSize, CopyOrder order)
    : ChunkWalk(source, target, std::vector<CopyRun>{CopyRun{0, size}}, chunkSize, order) {}

ChunkWalk::ChunkWalk(uint64_t source, uint64_t target, std::vector<CopyRun> runs, uint64_t chunkSize, CopyOrder order)
    : source_(source), target_(target), chunkSize_(chunkSize), order_(order), runs_(std::move(runs)) {
    std::erase_if(runs_, [](const CopyRun& r) { return r.size == 0; });
    if (order_ == CopyOrder::Downwards) std::reverse(runs_.begin(), runs_.end());
    for (const CopyRun& r : runs_) {
        firstOf_.push_back(count_);
        count_ += r.size / chunkSize_ + (r.size % chunkSize_ != 0);
    }
}

CopyChunk ChunkWalk::at(uint64_t index) const {
    const size_t run = static_cast<size_t>(std::upper_bound(firstOf_.begin(), firstOf_.end(), index) -
                                           firstOf_.begin()) - 1;
    const CopyRun& r = runs_[run];
    const uint64_t done = (index - firstOf_[run]) * chunkSize_;  // < r.size
    const uint64_t n = std::min(chunkSize_, r.size - done);
    // Downwards the first chunk of a run is its tail and the last its head.
    const uint64_t rel = r.offset + (order_ == CopyOrder::Upwards ? done : r.size - done - n);
    return CopyChunk{source_ + rel, target_ + rel, n};
}

Status copyChunksPipelined(platform::ReaderWriterAt& rw, const ChunkWalk& walk, const CopyChunkHooks& hooks,
                           const CopyIoOptions& io, CopyFailure* failure) {
    CopyFailure ignored;
    CopyFailure& stopped = failure != nullptr ? *failure : ignored;
    stopped = CopyFailure{};
    SlotQueue queue(moveChunkBuffers);
    ReaderThread reader(queue);
    TRY(reader.start(rw, walk, io));
    for (uint64_t i = 0; i < walk.count(); ++i) {
        stopped.writtenChunks = i;
        Slot* slot = queue.takeFilled();
        const CopyChunk chunk = slot->chunk;
        if (!slot->read) {
            stopped.failedChunk = chunk;
            stopped.unreadable = std::move(slot->unreadable);
            return slot->read;
        }
        if (hooks.beforeWrite)
            if (Status s = hooks.beforeWrite(chunk); !s) {
                stopped.failedChunk = chunk;
                return s;
            }
        if (Status s = writeRetrying(rw, slot->data, chunk.target, io.retry); !s) {
            stopped.failedChunk = chunk;
            stopped.writeFailed = true;
            return fail(errorf("write chunk at %d: %w", chunk.target, s.error()));
        }
        queue.putEmpty(slot);
        if (hooks.written) hooks.written(chunk);
    }
    stopped.writtenChunks = walk.count();
    return ok();
}

}  // namespace orlix::engine
