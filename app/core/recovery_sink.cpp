/*
 * Turns the reader's window-style progress messages into sink calls and throttles them: Range
 * stores the bounds and resets the throttle, and Pos clamps each position into the range, skips
 * repeats and drops moves smaller than a thousandth of the span, except at the range's ends.
 */
#include "app/core/recovery_sink.h"

#include "platform/services.h"

namespace qt {

long SinkMessageTarget::Send(unsigned message, std::uint64_t wParam, std::int64_t lParam) {
    if (message == UWM_PROGRESS_RANGE)
        Range(static_cast<std::int64_t>(wParam), lParam);
    else if (message == UWM_PROGRESS_POS)
        Pos(static_cast<std::int64_t>(wParam));
    return 1;
}

void SinkMessageTarget::ShowMessage(const std::u16string& text) {
    if (IsBusy()) m_sink.ShowMessage(text);
}

void SinkMessageTarget::Range(std::int64_t lower, std::int64_t upper) {
    m_lower = lower;
    m_upper = upper;
    m_sent = false;
    m_sink.SetProgressRange(lower, upper);
}

void SinkMessageTarget::Pos(std::int64_t pos) {
    // A bar shows nothing outside its range: such positions are its ends.
    if (m_upper >= m_lower) pos = pos < m_lower ? m_lower : pos > m_upper ? m_upper : pos;
    if (m_sent && pos == m_lastPos) return;
    const std::int64_t span = m_upper > m_lower ? m_upper - m_lower : 0;
    // Example: range 0..5000 gives step 5, so after 100 was sent 103 is dropped and 105 passes; a
    // span under 1000 gives step 0, so every change passes.
    const std::int64_t step = span / 1000;
    const bool end = pos <= m_lower || pos >= m_upper;
    if (m_sent && !end && step > 0 && (pos > m_lastPos ? pos - m_lastPos : m_lastPos - pos) < step) return;
    m_lastPos = pos;
    m_sent = true;
    m_sink.SetProgressPos(pos);
}

}  // namespace qt
