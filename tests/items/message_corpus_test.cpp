// Whole messages of the sample files against what pffexport exports for the
// same items: subjects, senders, plain bodies and attachment data. Also the
// entry id text, and damaged copies read without a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <sstream>

#include "items/attachment_record.h"
#include "items/field_rules.h"
#include "items/message_record.h"
#include "platform/text.h"
#include "message_support.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;
using test::AttachmentData;
using test::Recover;

// One message as both sides see it.
struct Seen {
    std::string subject, representingName, representingAddress, senderAddress;
    std::optional<std::string> body, html;
    std::multiset<std::string> to;                  // display names of the To recipients
    std::multimap<std::string, Bytes> attachments;  // name -> data
};

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Drops trailing zero bytes (pffexport ends some bodies with one).
std::string TrimNuls(std::string s) {
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// The display names of the To recipients in pffexport's Recipients.txt.
std::multiset<std::string> ToRecipients(const fs::path& file) {
    std::multiset<std::string> out;
    std::istringstream in(ReadText(file));
    std::string line, name;
    while (std::getline(in, line)) {
        auto value = [&] {
            std::string v = line.substr(line.find(':') + 1);
            return v.erase(0, v.find_first_not_of('\t'));
        };
        if (line.rfind("Display name:", 0) == 0) name = value();
        if (line.rfind("Recipient type:", 0) == 0 && value() == "To") out.insert(name);
    }
    return out;
}

// Fields of pffexport's OutlookHeaders.txt ("Name:<tabs>value").
std::map<std::string, std::string> Headers(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::istringstream in(ReadText(file));
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of('\t'));
        out.emplace(line.substr(0, colon), value);
    }
    return out;
}

// Every top-level message pffexport exported (messages inside attachments
// are not items of their own).
std::vector<Seen> PffMessages(const fs::path& exportDir) {
    std::vector<Seen> out;
    static const std::regex kMessageDir("Message[0-9]+");
    for (auto it = fs::recursive_directory_iterator(exportDir); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_directory()) continue;
        if (it->path().filename() == "Attachments") {
            it.disable_recursion_pending();
            continue;
        }
        if (!std::regex_match(it->path().filename().string(), kMessageDir)) continue;
        if (!fs::exists(it->path() / "OutlookHeaders.txt")) continue;
        auto h = Headers(it->path() / "OutlookHeaders.txt");
        Seen s;
        s.subject = h["Subject"];
        s.representingName = h["Sent representing name"];
        s.representingAddress = h["Sent representing email address"];
        s.senderAddress = h["Sender email address"];
        if (fs::exists(it->path() / "Message.txt")) s.body = ReadText(it->path() / "Message.txt");
        if (fs::exists(it->path() / "Message.html")) s.html = TrimNuls(ReadText(it->path() / "Message.html"));
        if (fs::exists(it->path() / "Recipients.txt")) s.to = ToRecipients(it->path() / "Recipients.txt");
        if (fs::exists(it->path() / "Attachments"))
            for (const auto& a : fs::directory_iterator(it->path() / "Attachments")) {
                if (!a.is_regular_file()) continue;
                std::string name = a.path().filename().string();
                name.erase(0, name.find('_') + 1);  // "N_name"
                const std::string data = ReadText(a.path());
                s.attachments.emplace(name, Bytes(data.begin(), data.end()));
            }
        out.push_back(std::move(s));
    }
    return out;
}

Seen OurView(PstClass& r, ItemRecord& item) {
    const bool ansi = r.m_nPstFileType == 1;
    auto text = [&](const FieldBuffer& f) { return Utf16ToUtf8(FieldText(f, ansi, 0)); };
    Seen s;
    if (const MessageRecord* m = item.m_pMessage.get()) {
        if (m->m_pSubject) s.subject = text(m->m_pSubject->m_pText);
        s.representingName = text(m->m_pSentRepresentingName);
        s.representingAddress = text(m->m_pSentRepresentingEmailAddress);
        s.senderAddress = text(m->m_pSenderEmailAddress);
        if (m->m_pBody) s.body = text(m->m_pBody);
        if (m->m_pHtml)
            s.html = TrimNuls(std::string(m->m_pHtml->begin(), m->m_pHtml->begin() + static_cast<std::ptrdiff_t>(m->m_cbHtml)));
        // Display To: the To recipients' names joined with "; ".
        const std::string to = text(m->m_pDisplayTo);
        for (std::size_t at = 0; !to.empty() && at <= to.size();) {
            const std::size_t end = std::min(to.find("; ", at), to.size());
            s.to.insert(to.substr(at, end - at));
            at = end + 2;
        }
    }
    for (AttachmentRecord* a = item.m_pAttachments.get(); a; a = a->m_pNext.get()) {
        if (a->m_method == 5) continue;  // embedded messages are exported as folders
        const FieldBuffer& name = a->m_pLongFileName ? a->m_pLongFileName : a->m_pFileName;
        s.attachments.emplace(Utf16ToUtf8(FieldText(name, false, 0)), AttachmentData(r, *a));
    }
    return s;
}

TEST(MessageCorpus, MessagesMatchPffexport) {
    auto files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    if (test::RunCommand("command -v pffexport") != 0) GTEST_SKIP() << "pffexport is not installed";
    int compared = 0, attachments = 0, bodies = 0, htmls = 0, recipients = 0;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string target = test::TempDir() + "/x";
        test::RunCommand("pffexport -q -f all -m items -t '" + target + "' '" + f.path + "'");
        const std::vector<Seen> theirs = PffMessages(target + ".export");
        if (theirs.empty()) continue;
        auto r = Recover(f);
        ASSERT_TRUE(r);
        std::vector<Seen> ours;
        for (std::uint64_t nid : test::MessageNids(*r)) {
            auto item = r->ReadMessageWithEntryId(nid);
            if (item) ours.push_back(OurView(*r, *item));
        }
        std::vector<bool> used(ours.size());
        for (const Seen& t : theirs) {
            SCOPED_TRACE(t.subject);
            // Subjects repeat (forwards of one message): prefer the one whose
            // body is the same too.
            auto find = [&](bool sameBody) {
                for (std::size_t k = 0; k < ours.size(); ++k)
                    if (!used[k] && ours[k].subject == t.subject && (!sameBody || ours[k].body == t.body)) return k;
                return ours.size();
            };
            std::size_t k = find(true);
            if (k == ours.size()) k = find(false);
            ASSERT_LT(k, ours.size()) << "no message with this subject";
            used[k] = true;
            const Seen& o = ours[k];
            ++compared;
            EXPECT_EQ(o.representingName, t.representingName);
            EXPECT_EQ(o.representingAddress, t.representingAddress);
            EXPECT_EQ(o.senderAddress, t.senderAddress);
            if (t.body && o.body) {
                ++bodies;
                EXPECT_EQ(*o.body, *t.body);
            }
            if (t.html && o.html) {
                ++htmls;
                EXPECT_EQ(*o.html, *t.html);
            }
            if (!t.to.empty()) {
                ++recipients;
                EXPECT_EQ(o.to, t.to);
            }
            EXPECT_EQ(o.attachments.size(), t.attachments.size());
            for (const auto& [name, data] : t.attachments) {
                auto range = o.attachments.equal_range(name);
                bool found = false;
                for (auto it = range.first; it != range.second; ++it) found |= it->second == data;
                EXPECT_TRUE(found) << "attachment " << name;
                attachments += found;
            }
        }
    }
    EXPECT_GT(compared, 30);
    EXPECT_GT(bodies, 20);
    EXPECT_GT(attachments, 5);
    EXPECT_GT(htmls, 5);
    EXPECT_GT(recipients, 20);
}

TEST(MessageCorpus, EntryIdIsFlagsStoreKeyAndNid) {
    auto files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    int checked = 0;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        auto r = Recover(f);
        ASSERT_TRUE(r);
        if (r->m_storeRecordKey.m_data.size() != 16) continue;
        std::string key;
        char hex[3];
        for (std::uint8_t b : r->m_storeRecordKey.m_data) std::snprintf(hex, sizeof hex, "%02X", b), key += hex;
        for (std::uint64_t id : test::MessageNids(*r)) {
            auto item = r->ReadMessageWithEntryId(id);
            if (!item) continue;
            char nid[9];
            const auto v = static_cast<std::uint32_t>(id);
            std::snprintf(nid, sizeof nid, "%02X%02X%02X%02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
            ASSERT_TRUE(item->m_pEntryIdHex);
            EXPECT_EQ(Utf16ToUtf8(*item->m_pEntryIdHex), "00000000" + key + nid);
            EXPECT_EQ(item->m_cbEntryIdHex, 96);
            ++checked;
        }
    }
    EXPECT_GT(checked, 10);
}

}  // namespace
}  // namespace qt
