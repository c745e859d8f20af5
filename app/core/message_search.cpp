/*
 * Searches messages either among the listed children of chosen folders or among the Deep mode heap
 * block hits. Each candidate's summary is filtered by sender, recipients, subject, a date range
 * and the attachment flag, and each match goes to the sink with the folder text it was found
 * under. Text criteria must already be upper-cased with SearchUpper, since Contains upper-cases
 * only the searched text. Both searches stop once IsBusy turns false. The full item is read for
 * its date only when a before or after bound is set.
 */
#include "app/core/message_search.h"

#include "app/core/folder_tree_fill.h"

#include <unicode/uchar.h>

#include <unordered_set>

#include "items/item_record.h"
#include "items/message_record.h"
#include "platform/filetime.h"
#include "platform/services.h"
#include "storage/pst_class.h"
#include "writers/text_output.h"

namespace qt {
namespace {

bool Contains(const std::u16string& haystack, const std::u16string& upperNeedle) {
    // An empty criterion matches every text, so an unset field never filters anything out.
    if (upperNeedle.empty()) return true;
    return SearchUpper(haystack).find(upperNeedle) != std::u16string::npos;
}

// Delivery time, else creation time, else the zero date.
std::int64_t MessageDate(const ItemRecord& item) {
    // Without a message record the zero date is returned, even when a creation time is present.
    if (item.m_pMessage) {
        if (auto t = FieldFileTime(item.m_pMessage->m_pMessageDeliveryTime)) return FileTimeToUnix(*t);
        if (auto t = FieldFileTime(item.m_pCreationTime)) return FileTimeToUnix(*t);
    }
    return kZeroDate;
}

bool NeedsDate(const SearchCriteria& c) { return c.before.has_value() || c.after.has_value(); }

}  // namespace

std::u16string CheckSearchStart(bool busy, bool treeEmpty) {
    // Busy is checked first, so a running process gives its message even when the tree is empty;
    // an empty result means the search may start.
    if (busy) return u"Please stop the running process to continue the process.";
    if (treeEmpty) return kSearchNoTreeText;
    return {};
}

bool IsSkippedDeepSubject(const std::u16string& subject) {
    static const std::u16string kSkipped[] = {
        std::u16string(u"\u0001\u0001") + u"IPM.Configuration.RssRule",
        u"Messages",
        u"IPM.Microsoft.PendingChange.MigrateLabels",
        u"IPM.Microsoft.MigrationStatus",
    };
    for (const auto& s : kSkipped) {
        // The comparison is exact and case-sensitive, on the whole subject.
        if (subject == s) return true;
    }
    return false;
}

bool IsShownDeepHit(const MessageSummary& summary) {
    // A hit whose four texts are all empty is never shown.
    if (summary.m_displayTo.empty() && summary.m_sender.empty() && summary.m_subject.empty() &&
        summary.m_messageClass.empty())
        return false;
    return !IsSkippedDeepSubject(summary.m_subject);
}

std::u16string SearchUpper(std::u16string_view text) {
    std::u16string out(text);
    // Each UTF-16 unit is upper-cased on its own, so the length never changes and characters
    // outside the basic plane stay as they are.
    for (char16_t& c : out) c = static_cast<char16_t>(u_toupper(c));
    return out;
}

std::int64_t LocalDayStart(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    // The value -1 lets mktime decide daylight saving; a failing mktime returns -1, which is
    // passed through unchanged.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

std::int64_t LocalNextDayStart(int year, int month, int day) {
    // For example, month 1 and day 31 ask for day 32, which mktime turns into the first day of
    // month 2.
    return LocalDayStart(year, month, day + 1);  // mktime normalises the day
}

bool MatchesCriteria(const MessageSummary& summary, std::optional<std::int64_t> messageDate,
                     const SearchCriteria& criteria) {
    if (!Contains(summary.m_sender, criteria.from)) return false;
    if (!Contains(summary.m_displayTo, criteria.to)) return false;
    if (!Contains(summary.m_subject, criteria.subject)) return false;
    // The before bound is exclusive and the after bound inclusive, so after = LocalDayStart(d) and
    // before = LocalNextDayStart(d) take exactly day d. A missing date fails any set bound.
    if (criteria.before && !(messageDate && *messageDate < *criteria.before)) return false;
    if (criteria.after && !(messageDate && *messageDate >= *criteria.after)) return false;
    if (criteria.attachments && summary.m_hasAttachments == 0) return false;
    return true;
}

std::size_t SearchFolders(PstClass& reader, const std::vector<SearchFolder>& folders,
                          const SearchCriteria& criteria, const SearchHitSink& sink) {
    std::size_t hits = 0;
    const std::int64_t count = static_cast<std::int64_t>(reader.m_nodes.size());
    for (const SearchFolder& folder : folders) {
        // Stopping keeps the hits already counted and already sent to the sink.
        if (!IsBusy()) break;
        if (folder.nodeIndex < 0 || folder.nodeIndex >= count) continue;
        std::unordered_set<std::int64_t> visited;  // a sibling cycle ends the chain
        std::int64_t index = reader.m_nodes[static_cast<std::size_t>(folder.nodeIndex)].m_iFirstChild;
        // Children are walked along m_iNextSibling, starting from the folder's m_iFirstChild; an
        // index out of range ends the chain.
        while (index >= 0 && index < count && IsBusy() && visited.insert(index).second) {
            const NodeRecord node = reader.m_nodes[static_cast<std::size_t>(index)];
            index = node.m_iNextSibling;
            // The folder listing's rule.
            MessageSummary summary = *reader.ReadMessageSummary(node.m_nid);
            if (KindOfChild(reader, node.m_nid, summary) != ChildKind::Listed) continue;
            // The whole item is read only when a date is asked for: the list
            // row holds everything else the criteria look at.
            std::optional<std::int64_t> date;
            if (NeedsDate(criteria)) {
                std::unique_ptr<ItemRecord> item = reader.ReadMessageWithEntryId(node.m_nid);
                // An item that cannot be read is skipped rather than judged without a date.
                if (!item) continue;
                date = MessageDate(*item);
                reader.FreeItemRecord(item);
            }
            if (MatchesCriteria(summary, date, criteria)) {
                ++hits;
                sink(SearchHit{std::move(summary), folder.text});
            }
        }
    }
    return hits;
}

std::size_t SearchDeepHits(PstClass& reader, const SearchCriteria& criteria,
                           const SearchHitSink& sink) {
    std::size_t hits = 0;
    for (std::size_t i = 0; i < reader.m_heapBlockHits.size() && IsBusy(); ++i) {
        const HeapBlockHit hit = reader.m_heapBlockHits[i];
        // A summary that cannot be read at the hit's offset and length is skipped.
        MessageSummary* read = reader.ReadMessageSummaryAt(hit.m_offset, hit.m_length);
        if (!read) continue;
        MessageSummary summary = *read;
        if (!IsShownDeepHit(summary)) continue;
        std::optional<std::int64_t> date;
        if (NeedsDate(criteria)) {
            std::unique_ptr<ItemRecord> item = reader.ReadMessageAtOffset(hit.m_offset, hit.m_length);
            // Unlike the folder search, an unreadable item is still judged here, using the zero
            // date.
            date = item ? std::optional<std::int64_t>(MessageDate(*item)) : kZeroDate;
            if (item) reader.FreeItemRecord(item);
        }
        if (MatchesCriteria(summary, date, criteria)) {
            ++hits;
            // Every Deep hit is reported under the folder text "Lost & Found".
            sink(SearchHit{std::move(summary), u"Lost & Found"});
        }
    }
    return hits;
}

}  // namespace qt
