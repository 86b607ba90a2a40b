// A precalculation's frames written on a thread of their own, so that the
// next frame's steps run while the last one goes to disk. The stepping
// thread encodes each frame's bytes into a buffer of a small fixed ring and
// hands it over; the writer writes and flushes the frames in order, each
// file's bytes exactly as writing on the stepping thread would put them.
// A failed write stays in the stream's error indicator, as there.
//
// While it runs, only the writer touches the two streams; drain() (or the
// end) gives them back. The thread lives no longer than one run and runs
// nothing of the host's.
#pragma once

#include <cstdio>
#include <thread>
#include <vector>

#include "fluid/handoff.h"

struct FrameBytes {
    std::vector<unsigned char> surface;  // one surface record, or nothing
    std::vector<unsigned char> velocity; // the frame's events, maybe none
};

class FrameWriter {
public:
    // Frames the ring holds: one being written, the rest filled or queued.
    static constexpr int kFrames = 3;

    // A writer for the two streams (either may be null), its buffers made
    // room for surfaceBytes each; null when the thread or the buffers
    // cannot be had (the frames are then written where they are computed).
    static FrameWriter *start(std::FILE *surface, std::FILE *velocity, std::size_t surfaceBytes) noexcept;
    // Writes what is queued and joins the thread.
    ~FrameWriter();
    FrameWriter(const FrameWriter &) = delete;
    FrameWriter &operator=(const FrameWriter &) = delete;

    // The buffer to fill with the next frame, once one is free.
    FrameBytes &next() noexcept;
    // Queues the buffer next() gave.
    void queue() noexcept;
    // Returns once every queued frame is written and flushed.
    void drain() noexcept;

private:
    FrameWriter(std::FILE *surface, std::FILE *velocity) noexcept : surface_(surface), velocity_(velocity) {}
    void loop() noexcept;

    std::FILE *surface_;
    std::FILE *velocity_;
    FrameBytes frames_[kFrames];
    HandoffLock mutex_;
    HandoffCondition queued_, written_;
    int head_ = 0;  // the oldest queued frame
    int count_ = 0; // frames queued, the one being written included
    bool quit_ = false;
    std::thread thread_;
};
