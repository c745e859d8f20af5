// Collects the item rows a worker finds and hands them to the frame in
// batches: a batch goes when it is full or when the oldest row in it has
// waited long enough, so the grid fills visibly without one event per row.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "app/core/frame_target.h"

namespace qt {

class GridRowBatcher {
public:
    explicit GridRowBatcher(FrameTarget* frame, std::size_t maxRows = 2000,
                            std::chrono::milliseconds maxWait = std::chrono::milliseconds(100));
    ~GridRowBatcher();  // flushes what is left
    GridRowBatcher(const GridRowBatcher&) = delete;
    GridRowBatcher& operator=(const GridRowBatcher&) = delete;

    void Add(GridItem item);
    void Flush();
    std::size_t Added() const { return m_added; }

private:
    FrameTarget* m_frame;
    std::size_t m_maxRows;
    std::chrono::milliseconds m_maxWait;
    std::vector<GridItem> m_batch;
    std::chrono::steady_clock::time_point m_first;
    std::size_t m_added = 0;
};

}  // namespace qt
