// Property and table contexts of the sample files against an independent
// reader: Debian's pffexport (libpff) dumps every value of every item it
// exports (-d: ItemValues.txt). Each folder's and message's property context
// must hold exactly the values pffexport lists; each row of an attachment or
// recipient table must hold the cells pffexport lists for it; each attachment
// file pffexport writes must be the data of one attachment object. The
// named-property map of every sample loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "storage/ltp.h"
#include "storage/pst_class.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

struct Entry {
    std::uint32_t id = 0, type = 0;
    Bytes data;
    bool operator<(const Entry& o) const { return std::tie(id, type) < std::tie(o.id, o.type); }
};
using EntrySet = std::vector<Entry>;  // sorted by (id, type)

// ------------------------------------------------------- pffexport's side

// ItemValues.txt: "Set: n", "Entry type: 0x...", "Value type: 0x...",
// "Value:", then hex-dump lines "0x00000000: xx xx ...  ascii".
std::vector<EntrySet> ParseItemValues(const fs::path& path) {
    std::ifstream in(path);
    std::vector<EntrySet> sets;
    std::string line;
    Entry* current = nullptr;
    auto field = [](const std::string& l) { return std::stoul(l.substr(l.find("0x")), nullptr, 16); };
    while (std::getline(in, line)) {
        if (line.rfind("Set:", 0) == 0) {
            const std::size_t n = std::stoul(line.substr(4));
            if (sets.size() <= n) sets.resize(n + 1);
        } else if (line.rfind("Entry type:", 0) == 0) {
            sets.back().emplace_back();
            current = &sets.back().back();
            current->id = static_cast<std::uint32_t>(field(line));
        } else if (line.rfind("Value type:", 0) == 0 && current) {
            current->type = static_cast<std::uint32_t>(field(line));
        } else if (line.rfind("0x", 0) == 0 && line.size() > 12 && line[10] == ':' && current) {
            std::istringstream hex(line.substr(12, 49));
            std::string byte;
            while (hex >> byte) current->data.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
        }
    }
    for (EntrySet& s : sets) std::sort(s.begin(), s.end());
    return sets;
}

// ------------------------------------------------------------- our side

struct Parsed {
    std::vector<EntrySet> contexts;    // folders, messages, attachment objects
    std::vector<EntrySet> attachRows;  // rows of attachment tables (subnode 0x671)
    std::vector<EntrySet> recipRows;   // rows of recipient tables (subnode 0x692)
    std::vector<Bytes> attachData;     // binary attachment data (0x3701)
    std::size_t namedValues = 0;       // values whose named id the map translated
};

EntrySet ToEntries(const PropertyRow& row, std::size_t* named) {
    EntrySet s;
    for (const PropertyValue& v : row.m_values) {
        if (named && v.m_rawId >= 0x8000 && v.m_id != v.m_rawId) ++*named;
        s.push_back(Entry{v.m_rawId, v.m_type, v.m_data});
    }
    std::sort(s.begin(), s.end());
    return s;
}

PropertyRowList ReadContext(PstClass& r, const BlockDescriptor& block, const SubnodeList* subnodes) {
    Bytes data;
    if (block.m_bid & 2) {  // a heap over a data tree
        if (!r.ReadBlockBytes(block, data, false)) return {};
        return r.ReadTableOverXBlock(r.m_ppNamedProps.get(), std::move(data), subnodes);
    }
    if (!r.ReadBlockBytes(block, data, true)) return {};
    return r.ParsePropertyBuffer(r.m_ppNamedProps.get(), std::move(data), subnodes);
}

Parsed ParseAll(PstClass& r) {
    Parsed p;
    for (const NodeRecord& node : r.m_nodes) {
        const unsigned type = node.m_nid & 0x1F;
        if (type != 0x02 && type != 0x03 && type != 0x04 && type != 0x08) continue;
        auto data = r.GetNodeDataBlock(node.m_nid);
        if (!data) continue;
        SubnodeList subnodes;
        if (auto s = r.FindSubnodeBlock(node.m_nid)) r.ReadSubnodeBlock(*s, subnodes);
        for (const PropertyRow& row : ReadContext(r, *data, &subnodes))
            p.contexts.push_back(ToEntries(row, &p.namedValues));
        // Each attachment object and table is read through its own level.
        for (const SubnodeEntry& sub : subnodes) {
            SubnodeList own;
            r.ReadNestedSubnodes(sub, own);
            if ((sub.m_nid & 0x1F) == 0x05) {
                for (const PropertyRow& row : ReadContext(r, sub.m_block, &own)) {
                    p.contexts.push_back(ToEntries(row, &p.namedValues));
                    for (const PropertyValue& v : row.m_values)
                        if (v.m_rawId == 0x3701 && v.m_type == 0x0102) p.attachData.push_back(v.m_data);
                }
            } else if (sub.m_nid == 0x671 || sub.m_nid == 0x692) {
                auto& into = sub.m_nid == 0x671 ? p.attachRows : p.recipRows;
                for (const PropertyRow& row : ReadContext(r, sub.m_block, &own))
                    into.push_back(ToEntries(row, nullptr));
            }
        }
    }
    return p;
}

// ---------------------------------------------------------------- matching

bool IsInline(std::uint32_t type) { return type == 0x0002 || type == 0x0003 || type == 0x000B; }

// The types the parsers read; any other keeps its id with no data.
bool Handled(std::uint32_t type) {
    switch (type) {
    case 0x0002: case 0x0003: case 0x000B: case 0x0005: case 0x000D: case 0x0014: case 0x001E:
    case 0x001F: case 0x0040: case 0x0048: case 0x0102: case 0x1003: case 0x1014: case 0x101E:
    case 0x1102: case 0x101F:
        return true;
    default:
        return false;
    }
}

// pffexport shows inline values with their own width (1 byte for a boolean);
// we keep the 32 bits of the record or cell.
bool SameValue(const Entry& theirs, const Entry& ours) {
    if (theirs.id != ours.id || theirs.type != ours.type) return false;
    if (!Handled(theirs.type)) return ours.data.empty();
    if (IsInline(theirs.type)) {
        if (ours.data.size() != 4 || theirs.data.size() > 4) return false;
        return std::equal(theirs.data.begin(), theirs.data.end(), ours.data.begin());
    }
    return theirs.data == ours.data;
}

// A value whose reference is 0 is dropped (pffexport lists it as empty).
bool DroppedByUs(const Entry& theirs) { return !IsInline(theirs.type) && theirs.data.empty(); }

// Every entry of theirs is in ours; with exact, nothing more is.
bool Covers(const EntrySet& theirs, const EntrySet& ours, bool exact) {
    std::size_t matched = 0;
    for (const Entry& t : theirs) {
        auto it = std::lower_bound(ours.begin(), ours.end(), t);
        if (it != ours.end() && SameValue(t, *it))
            ++matched;
        else if (!DroppedByUs(t))
            return false;
    }

    return !exact || matched == ours.size();
}

std::string Describe(const EntrySet& theirs, const std::vector<EntrySet>& candidates, bool exact) {
    // The candidate sharing the most values, and what differs from it.
    const EntrySet* best = nullptr;
    std::size_t bestScore = 0;
    for (const EntrySet& c : candidates) {
        std::size_t score = 0;
        for (const Entry& t : theirs) {
            auto it = std::lower_bound(c.begin(), c.end(), t);
            if (it != c.end() && SameValue(t, *it)) ++score;
        }
        if (!best || score > bestScore) {
            best = &c;
            bestScore = score;
        }
    }
    std::ostringstream out;
    out << theirs.size() << " values; ";
    if (!best) return out.str() + "no candidates";
    out << "best candidate shares " << bestScore << " of " << best->size() << (exact ? " (exact)" : "") << ":";
    for (const Entry& t : theirs) {
        auto it = std::lower_bound(best->begin(), best->end(), t);
        if ((it == best->end() || !SameValue(t, *it)) && !DroppedByUs(t))
            out << std::hex << " 0x" << t.id << "/0x" << t.type << (it == best->end() || it->id != t.id ? " missing" : " differs");
    }
    if (exact) {
        for (const Entry& o : *best)
            if (!std::binary_search(theirs.begin(), theirs.end(), o))
                out << std::hex << " extra 0x" << o.id << "/0x" << o.type;
    }
    return out.str();
}

// ------------------------------------------------------------------ tests

}  // namespace

// Printed by gtest for a failing sample.
namespace test {
void PrintTo(const CorpusFile& f, std::ostream* os) { *os << f.name; }
}  // namespace test

namespace {

int Layout(const std::string& layout) { return layout == "ANSI" ? 0 : 1; }

std::unique_ptr<PstClass> OpenIndexed(const test::CorpusFile& f) {
    auto r = Layout(f.layout) == 0 ? std::unique_ptr<PstClass>(std::make_unique<Pst32Class>())
                                   : std::make_unique<PstClass>();
    r->m_nPstFileType = Layout(f.layout) == 0 ? 1 : 2;
    // The file as listed at registration; this program's own copy of it.
    r->OpenPstMemory(std::make_shared<const Bytes>(test::ReadWholeFile(test::CorpusDir() + "/" + f.name)));
    const std::uint8_t method = f.layout == "Unicode4K" ? 3 : static_cast<std::uint8_t>(f.cryptMethod);
    if (r->ReadHeader(method) != 1 || r->BuildNodeIndex() != 1 || r->BuildBlockIndex() != 1) return nullptr;
    return r;
}

class LtpCorpus : public ::testing::TestWithParam<test::CorpusFile> {};

TEST_P(LtpCorpus, ContextsAgreeWithPffexport) {
    const test::CorpusFile& f = GetParam();
    if (test::RunCommand("command -v pffexport") != 0) GTEST_SKIP() << "pffexport is not installed";
    auto r = OpenIndexed(f);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->LoadNamedPropertyMap(), 1);
    const Parsed ours = ParseAll(*r);

    const std::string out = test::TempDir() + "/export";
    std::string log;
    ASSERT_EQ(test::RunCommand("pffexport -q -d -m items -t '" + out + "' '" + f.path + "'", &log), 0) << log;

    std::size_t contexts = 0, tableRows = 0, files = 0, skipped = 0;
    for (const auto& e : fs::recursive_directory_iterator(out + ".export")) {
        const std::string path = e.path().string();
        if (path.find("/Attachments/Attachment") != std::string::npos) {  // embedded messages
            ++skipped;
            continue;
        }
        const std::string name = e.path().filename().string();
        const std::string parent = e.path().parent_path().filename().string();
        if (name == "ItemValues.txt" && parent == "Attachments") {
            for (const EntrySet& row : ParseItemValues(e.path())) {
                ++tableRows;
                const bool found = std::any_of(ours.attachRows.begin(), ours.attachRows.end(),
                                               [&](const EntrySet& o) { return Covers(row, o, false); });
                EXPECT_TRUE(found) << path << ": " << Describe(row, ours.attachRows, false);
            }
        } else if (name == "RecipientsItemValues.txt") {
            for (const EntrySet& row : ParseItemValues(e.path())) {
                ++tableRows;
                const bool found = std::any_of(ours.recipRows.begin(), ours.recipRows.end(),
                                               [&](const EntrySet& o) { return Covers(row, o, false); });
                EXPECT_TRUE(found) << path << ": " << Describe(row, ours.recipRows, false);
            }
        } else if (name == "ItemValues.txt") {
            const auto sets = ParseItemValues(e.path());
            ASSERT_EQ(sets.size(), 1u) << path;
            ++contexts;
            const bool found = std::any_of(ours.contexts.begin(), ours.contexts.end(),
                                           [&](const EntrySet& o) { return Covers(sets[0], o, true); });
            EXPECT_TRUE(found) << path << ": " << Describe(sets[0], ours.contexts, true);
        } else if (parent == "Attachments" && e.is_regular_file()) {
            ++files;
            const Bytes data = test::ReadWholeFile(path);
            const bool found = std::find(ours.attachData.begin(), ours.attachData.end(), data) != ours.attachData.end();
            EXPECT_TRUE(found) << path << " (" << data.size() << " bytes)";
        }
    }
    EXPECT_GT(contexts, 0u);
    if (f.pffexportItems > 0) {
        EXPECT_GT(contexts, 1u);
    }
    RecordProperty("contexts", static_cast<int>(contexts));
    RecordProperty("tableRows", static_cast<int>(tableRows));
    RecordProperty("attachmentFiles", static_cast<int>(files));
    RecordProperty("skipped", static_cast<int>(skipped));
}

TEST_P(LtpCorpus, NamedPropertyMapLoads) {
    const test::CorpusFile& f = GetParam();
    auto r = OpenIndexed(f);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->LoadNamedPropertyMap(), 1);
    const NamedPropertyList& names = *r->m_ppNamedProps;
    ASSERT_FALSE(names.empty());
    std::size_t strings = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const NamedPropertyEntry& e = names[i];
        EXPECT_GE(e.m_namedId, 0x8000u);
        if (i > 0) {
            EXPECT_LT(names[i - 1].m_namedId, e.m_namedId);
        }
        EXPECT_NE(e.m_wGuid, 0u);
        EXPECT_EQ(e.m_kind, (e.m_wGuid & 1) ? 2u : 1u);
        if (e.m_kind == 2) {
            ASSERT_TRUE(e.m_name.has_value()) << std::hex << e.m_namedId;
            EXPECT_FALSE(e.m_name->empty());
            ++strings;
        }
    }
    // Every sample names at least one property by string (e.g. content-class
    // or the Outlook store-type property) and the ids run from 0x8000.
    EXPECT_GT(strings, 0u);
    EXPECT_EQ(names.front().m_namedId, 0x8000u);
    // The map translates: PSETID_Common's LIDs (0x85xx) appear in the messages.
    const Parsed ours = ParseAll(*r);
    if (f.pffexportItems > 0) {
        EXPECT_GT(ours.namedValues, 0u);
    }
}

TEST(LtpPstdump, PropsAndNames) {
    const std::string dir = test::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << "../shared/corpus is absent; skipped";
    const std::string file = dir + "/HiraokaHyperTools__pst_to_msg__pst_simple.pst";
    std::string out;
    ASSERT_EQ(test::RunCommand(std::string(QT_PSTDUMP_PATH) + " props '" + file + "' 0x200024", &out), 0) << out;
    EXPECT_NE(out.find("rows 1\nrow 0 values 35\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  0x001A type=0x001F tag=0x1A size=16 \"IPM.Note\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  0x8010 lid=0x8510 type=0x0003"), std::string::npos) << out;
    out.clear();
    ASSERT_EQ(test::RunCommand(std::string(QT_PSTDUMP_PATH) + " names '" + file + "'", &out), 0) << out;
    EXPECT_NE(out.find("LoadNamedPropertyMap 1\nentries 179\n0x8000 guid=0x0006 lid=0x8205\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("0x8009 guid=0x0009 name=content-class\n"), std::string::npos) << out;
}

std::string ParamName(const ::testing::TestParamInfo<test::CorpusFile>& info) {
    std::string name = "File" + std::to_string(info.index) + "_";
    for (char c : info.param.name.substr(0, 40)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// An empty list when the corpus is absent: the suite then has no tests.
INSTANTIATE_TEST_SUITE_P(Samples, LtpCorpus, ::testing::ValuesIn(test::CorpusFiles()), ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LtpCorpus);

}  // namespace
}  // namespace qt
