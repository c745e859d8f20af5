// The reader object: construction, destruction, opening and closing the file.
#include "storage/pst_class.h"

#include <algorithm>

#include "items/current_item.h"
#include "items/message_summary.h"
#include "platform/text.h"
#include "storage/ltp.h"

namespace qt {

PstClass::PstClass()
    : m_ppNamedProps(std::make_unique<NamedPropertyList>()),
      m_summary(std::make_unique<MessageSummary>()),
      m_currentItem(std::make_unique<CurrentItemRecord>()) {
    m_folderMessageCounts.reserve(50001);
    for (const char* line :
         {"CATEGORIES:NONE", "CATEGORIES:IMPORTANT", "CATEGORIES:BUSINESS", "CATEGORIES:PERSONAL",
          "CATEGORIES:VACATION", "CATEGORIES:MUST-ATTEND", "CATEGORIES:TRAVEL-REQUIRED",
          "CATEGORIES:NEEDS-PREPARATION", "CATEGORIES:BIRTHDAY", "CATEGORIES:ANNIVERSARY",
          "CATEGORIES:PHONE-CALL"})
        m_categories.push_back(U16(line));
}

PstClass::~PstClass() = default;

Pst32Class::Pst32Class() = default;
Pst32Class::~Pst32Class() = default;

int PstClass::OpenPstFile(const std::string& path) {
    return Guarded(0, [&] { return m_pstFile.OpenReadOnly(path) ? 1 : 0; });
}

int PstClass::OpenPstMemory(std::shared_ptr<const Bytes> data) {
    m_pstFile.OpenMemory(std::move(data));
    return 1;
}

int PstClass::CloseFile() {
    m_pstFile.Close();
    return 1;
}

std::optional<std::uint64_t> PstClass::AdjustedRange(std::uint64_t offset, std::uint64_t n) const {
    std::uint64_t p;
    if (m_nAdjustment >= 0) {
        std::uint64_t adj = static_cast<std::uint64_t>(m_nAdjustment);
        if (offset > UINT64_MAX - adj) return std::nullopt;
        p = offset + adj;
    } else {
        std::uint64_t down = static_cast<std::uint64_t>(-(m_nAdjustment + 1)) + 1;
        if (offset < down) return std::nullopt;
        p = offset - down;
    }
    if (!FitsWithin(p, n, m_nFileLength)) return std::nullopt;
    return p;
}

void PstClass::ShowReaderMessage(const char16_t* text) {
    if (m_hProgressWnd) m_hProgressWnd->ShowMessage(text);
}

void PstClass::InvalidateNodeLookup() {
    m_nodeLookup.clear();
    m_nodeLookupSize = 0;
    m_nodeLookupData = nullptr;
    m_nFileCodePage = 0;
}

const std::vector<std::pair<std::uint64_t, std::uint32_t>>& PstClass::NodeLookup() {
    if (m_nodeLookupSize != m_nodes.size() || m_nodeLookupData != m_nodes.data() ||
        (m_nodeLookup.empty() && !m_nodes.empty())) {
        m_nodeLookup.clear();
        m_nodeLookup.reserve(m_nodes.size());
        for (std::size_t i = 0; i < m_nodes.size(); ++i)
            m_nodeLookup.emplace_back(m_nodes[i].m_nid, static_cast<std::uint32_t>(i));
        // Stable: equal ids keep their array order, so the first match stays first.
        std::stable_sort(m_nodeLookup.begin(), m_nodeLookup.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        m_nodeLookupSize = m_nodes.size();
        m_nodeLookupData = m_nodes.data();
    }
    return m_nodeLookup;
}

}  // namespace qt
