// The message search behind "Search Messages": criteria, the matcher, and the
// two walks (the checked folders' messages, or every Deep-mode hit). Runs on
// a worker; rows go to a callback, the busy flag ends the walks.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "items/message_summary.h"

namespace qt {

class PstClass;

// The date a message is tested with, as a UTC instant in seconds; messages
// without a delivery or creation time carry the zero date of the OLE
// date type, 30 December 1899.
inline constexpr std::int64_t kZeroDate = -2209161600LL;

inline constexpr const char16_t* kSearchNoTreeText = u"Please select PST file to recover data.";

// The Search command's checks before its dialog: the refusal to show (an
// operation runs; no folder tree), or empty.
std::u16string CheckSearchStart(bool busy, bool treeEmpty);

struct SearchCriteria {
    std::u16string from, to, subject;  // upper-cased; empty: not used
    bool attachments = false;
    // Day limits (UTC instants): "Received Before" a day keeps messages
    // before that day starts, "Received After" a day those after it ends.
    std::optional<std::int64_t> before;  // exclusive upper bound
    std::optional<std::int64_t> after;   // inclusive lower bound (start of the next day)

    bool Empty() const {
        return from.empty() && to.empty() && subject.empty() && !attachments && !before && !after;
    }
};

// Upper case as the search compares (whole UTF-16 text, simple case mapping).
std::u16string SearchUpper(std::u16string_view text);

// The start of a local calendar day as a UTC instant, and that of the next.
std::int64_t LocalDayStart(int year, int month, int day);
std::int64_t LocalNextDayStart(int year, int month, int day);

// Deep-mode hits that are Outlook's own bookkeeping rather than items: left
// out of the search and of saving, as the Deep listing leaves them out.
bool IsSkippedDeepSubject(const std::u16string& subject);
// Whether a Deep hit's list row is shown (and searched and saved): some text
// of its own, and not Outlook's bookkeeping.
bool IsShownDeepHit(const MessageSummary& summary);

// The criteria against one list row and its message date (nullopt: the item
// could not be read, which matches no date criterion).
bool MatchesCriteria(const MessageSummary& summary, std::optional<std::int64_t> messageDate,
                     const SearchCriteria& criteria);

struct SearchFolder {
    std::int64_t nodeIndex = -1;  // into PstClass::m_nodes; -1: no node
    std::u16string text;          // the tree item's text, shown in the rows
};

struct SearchHit {
    MessageSummary summary;
    std::u16string folder;
};

using SearchHitSink = std::function<void(SearchHit&&)>;

// Each checked folder in pre-order, for its own direct messages. Returns the
// number of hits.
std::size_t SearchFolders(PstClass& reader, const std::vector<SearchFolder>& folders,
                          const SearchCriteria& criteria, const SearchHitSink& sink);
// Every Deep-mode hit of the reader, shown under "Lost & Found".
std::size_t SearchDeepHits(PstClass& reader, const SearchCriteria& criteria,
                           const SearchHitSink& sink);

}  // namespace qt
