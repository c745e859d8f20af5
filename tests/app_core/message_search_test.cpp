/*
 * Tests the message search in two parts: first the per-message criteria matcher, against one
 * summary and a table of dates; then the folder walk, over a PST built in memory, read through the
 * standard recovery phases and searched folder by folder. The walk tests also cover the busy flag
 * that stops a search and a node list whose sibling chain loops.
 */
#include <gtest/gtest.h>

#include "app/core/message_search.h"
#include "fixtures/pst_builder.h"
#include "items/recovery.h"
#include "platform/filetime.h"
#include "platform/services.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fx = qt::fixtures;

TEST(MessageSearch, MatcherTable) {
    MessageSummary s;
    s.m_sender = u"Ann Example <ann@mail.example>";
    s.m_displayTo = u"Bob Builder; Carol";
    s.m_subject = u"Quarterly Report";
    s.m_hasAttachments = 1;
    // day is the local start of 10 March and next the start of 11 March, so noon lies inside the
    // day and day - 1 lies in the previous one.
    const std::int64_t day = LocalDayStart(2024, 3, 10);
    const std::int64_t next = LocalNextDayStart(2024, 3, 10);
    const std::int64_t noon = day + 12 * 3600;
    struct Case {
        const char* what;
        SearchCriteria c;
        std::optional<std::int64_t> date;
        bool match;
    };
    // Criteria hold upper-cased text, as SearchUpper gives, which is how the table checks matching
    // in any case.
    auto from = [](std::u16string t) { SearchCriteria c; c.from = SearchUpper(t); return c; };
    auto to = [](std::u16string t) { SearchCriteria c; c.to = SearchUpper(t); return c; };
    auto before = [](std::int64_t t) { SearchCriteria c; c.before = t; return c; };
    auto after = [](std::int64_t t) { SearchCriteria c; c.after = t; return c; };
    // After set later than before leaves no date that meets both limits.
    SearchCriteria both;
    both.before = day;
    both.after = next;
    SearchCriteria attach;
    attach.attachments = true;
    // Both limits are exclusive; kZeroDate, a missing date, passes Before but fails After, while a
    // nullopt date fails every date limit.
    const Case cases[] = {
        {"From on the display name, any case", from(u"ann ex"), noon, true},
        {"From on the address", from(u"MAIL.EXAMPLE"), noon, true},
        {"From not contained", from(u"zed"), noon, false},
        {"To on display names", to(u"carol"), noon, true},
        {"To never on addresses", to(u"ann@"), noon, false},
        {"Before the day's start keeps the previous day", before(day), day - 1, true},
        {"Before excludes the day itself", before(day), noon, false},
        {"Before excludes the exact limit", before(day), day, false},
        {"After keeps the next day", after(next), next, true},
        {"After excludes the day itself", after(next), noon, false},
        {"After later than before matches nothing", both, noon, false},
        {"Missing date passes Before", before(day), kZeroDate, true},
        {"Missing date fails After", after(next), kZeroDate, false},
        {"Unreadable item matches no date", before(day), std::nullopt, false},
        {"Attachments wanted and present", attach, noon, true},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchesCriteria(s, c.date, c.c), c.match) << c.what;
    // With the flag cleared, a search that wants attachments no longer matches.
    s.m_hasAttachments = 0;
    EXPECT_FALSE(MatchesCriteria(s, noon, attach));
}

// Answers every message sent during the recovery phases with 1 and keeps nothing.
class Quiet : public MessageTarget {
public:
    long Send(unsigned, std::uint64_t, std::int64_t) override { return 1; }
};

TEST(MessageSearch, FolderWalkSearchesEachCheckedFolderForItsOwnMessages) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    fx::Nid sub = b.AddFolder(inbox, u"Sub");
    auto add = [&](fx::Nid folder, std::u16string subject, std::u16string sender, std::uint64_t when) {
        fx::MessageData m;
        m.subject = subject;
        m.senderName = sender;
        m.senderEmail = u"x@example.org";
        m.deliveryTime = when;
        b.AddMessage(folder, m);
    };
    // Each time is one hour after local midnight, converted to FILETIME as the builder stores
    // delivery times.
    const std::uint64_t jan = UnixToFileTime(LocalDayStart(2024, 1, 15) + 3600);
    const std::uint64_t jun = UnixToFileTime(LocalDayStart(2024, 6, 15) + 3600);
    add(inbox, u"one", u"Alice", jan);
    add(inbox, u"two", u"Bob", jun);
    add(sub, u"three", u"alice cooper", jun);
    const Bytes file = b.Build();

    RecoverySettings settings;
    settings.m_strTempFolderPath = test::TempDir();
    settings.m_nEncryptionType = 1;
    auto reader = CreateReader(settings);
    reader->OpenPstMemory(std::make_shared<const Bytes>(file));
    Quiet target;
    // The flag is set before each run; the stopped-search check below shows that a cleared flag
    // ends a search at once.
    BusyFlag().store(true);
    ASSERT_EQ(RunStandardPhases(reader, settings, &target), 1);
    // Maps a node id to its position in m_nodes, or -1, because SearchFolder entries take node
    // indexes.
    auto indexOf = [&](std::uint64_t nid) {
        for (std::size_t i = 0; i < reader->m_nodes.size(); ++i) {
            if (reader->m_nodes[i].m_nid == nid) return static_cast<std::int64_t>(i);
        }
        return std::int64_t{-1};
    };
    std::vector<SearchFolder> folders{{indexOf(inbox), u"Inbox"}, {indexOf(sub), u"Sub"}};

    BusyFlag().store(true);
    std::vector<SearchHit> hits;
    SearchCriteria c;
    c.from = SearchUpper(u"alice");
    // "alice" matches "Alice" in Inbox and "alice cooper" in Sub but not Bob; each folder yields
    // only its own messages, so the total is 2.
    EXPECT_EQ(SearchFolders(*reader, folders, c, [&](SearchHit&& h) { hits.push_back(h); }), 2u);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].folder, u"Inbox");
    EXPECT_EQ(hits[0].summary.m_subject, u"one");
    EXPECT_EQ(hits[1].folder, u"Sub");

    hits.clear();
    SearchCriteria dated;
    // After the start of 2 March keeps only the June deliveries, in folder order.
    dated.after = LocalNextDayStart(2024, 3, 1);
    SearchFolders(*reader, folders, dated, [&](SearchHit&& h) { hits.push_back(h); });
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].summary.m_subject, u"two");
    EXPECT_EQ(hits[1].summary.m_subject, u"three");

    // A stopped search ends at once.
    BusyFlag().store(false);
    EXPECT_EQ(SearchFolders(*reader, folders, c, [](SearchHit&&) {}), 0u);

    // A sibling cycle in a damaged node list ends the chain.
    BusyFlag().store(true);
    // Points the last child of Inbox back at its first, so the chain loops; the search still ends
    // and finds "one" once.
    std::int64_t first = reader->m_nodes[static_cast<std::size_t>(folders[0].nodeIndex)].m_iFirstChild;
    ASSERT_GE(first, 0);
    std::int64_t last = first;
    while (reader->m_nodes[static_cast<std::size_t>(last)].m_iNextSibling >= 0) {
        last = reader->m_nodes[static_cast<std::size_t>(last)].m_iNextSibling;
    }
    reader->m_nodes[static_cast<std::size_t>(last)].m_iNextSibling = first;
    EXPECT_EQ(SearchFolders(*reader, {folders[0]}, c, [](SearchHit&&) {}), 1u);
    BusyFlag().store(true);
}

}  // namespace
}  // namespace qt
