/*
 * Passes encoded frames from the stepping thread to one writing thread through a ring of kFrames
 * buffers. The stepping thread calls next(), fills the buffer and calls queue(); loop() writes the
 * buffer at head_ and then frees its slot. The ring's indices change only under mutex_, while the
 * buffers are filled and written outside it, kept apart by count_.
 */
#include "fluid/frame_writer.h"

#include <new>

FrameWriter *FrameWriter::start(std::FILE *surface, std::FILE *velocity, std::size_t surfaceBytes) noexcept {
    if (!surface && !velocity) return nullptr;
    auto *w = new (std::nothrow) FrameWriter(surface, velocity);
    if (!w) return nullptr;
    try {
        if (surface)
            for (FrameBytes &b : w->frames_) b.surface.reserve(surfaceBytes);
        w->thread_ = std::thread([w] { w->loop(); });
    } catch (...) {
        delete w; // no thread started: nothing to join
        return nullptr;
    }
    return w;
}

FrameWriter::~FrameWriter() {
    if (!thread_.joinable()) return;
    {
        std::unique_lock<HandoffLock> lock(mutex_);
        written_.wait(lock, [this] { return count_ == 0; });
        quit_ = true;
    }
    queued_.notify_one();
    thread_.join();
}

FrameBytes &FrameWriter::next() noexcept {
    std::unique_lock<HandoffLock> lock(mutex_);
    // Blocks while all slots are taken. With head_ 2 and count_ 2, slots 2 and 0 are queued and
    // slot 1 is given out.
    written_.wait(lock, [this] { return count_ < kFrames; });
    // Not the writer's: it only reads the count_ frames from head_.
    return frames_[(head_ + count_) % kFrames];
}

void FrameWriter::queue() noexcept {
    {
        // The buffer must be complete by now: once counted, it belongs to the writer.
        std::lock_guard<HandoffLock> lock(mutex_);
        ++count_;
    }
    queued_.notify_one();
}

void FrameWriter::drain() noexcept {
    std::unique_lock<HandoffLock> lock(mutex_);
    written_.wait(lock, [this] { return count_ == 0; });
}

void FrameWriter::loop() noexcept {
    std::unique_lock<HandoffLock> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return quit_ || count_ > 0; });
        if (count_ == 0) return; // quit_, and nothing left
        FrameBytes &b = frames_[head_];
        // Unlocked, so that a slow disk does not hold up next() or queue(); the slot stays counted
        // until written, so it cannot be given out meanwhile.
        lock.unlock();
        // As on the stepping thread: the record, flushed, then the events, flushed.
        if (surface_ && !b.surface.empty()) {
            std::fwrite(b.surface.data(), 1, b.surface.size(), surface_);
            std::fflush(surface_);
        }
        if (velocity_) {
            if (!b.velocity.empty()) std::fwrite(b.velocity.data(), 1, b.velocity.size(), velocity_);
            std::fflush(velocity_);
        }
        lock.lock();
        head_ = (head_ + 1) % kFrames;
        --count_;
        written_.notify_all();
    }
}
