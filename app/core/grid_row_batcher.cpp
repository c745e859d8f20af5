#include "app/core/grid_row_batcher.h"

namespace qt {

GridRowBatcher::GridRowBatcher(FrameTarget* frame, std::size_t maxRows, std::chrono::milliseconds maxWait)
    : m_frame(frame), m_maxRows(maxRows ? maxRows : 1), m_maxWait(maxWait) {}

GridRowBatcher::~GridRowBatcher() { Flush(); }

void GridRowBatcher::Add(GridItem item) {
    if (m_batch.empty()) m_first = std::chrono::steady_clock::now();
    m_batch.push_back(std::move(item));
    ++m_added;
    if (m_batch.size() >= m_maxRows || std::chrono::steady_clock::now() - m_first >= m_maxWait) Flush();
}

void GridRowBatcher::Flush() {
    if (m_batch.empty()) return;
    std::vector<GridItem> batch;
    batch.swap(m_batch);
    if (m_frame) m_frame->AddGridRows(std::move(batch));
}

}  // namespace qt
