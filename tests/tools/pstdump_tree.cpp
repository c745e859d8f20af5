// pstdump tree FILE: the folder tree (nid, name, message count, nesting).
// pstdump list FILE [FOLDER-NID]: one list row per message.
// A signal that stops the scan or the listing (pstdump.cpp) is said on
// stderr and makes the exit status 1: a stopped tree is not printed, a
// stopped list keeps the rows listed before the stop.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "items/message_summary.h"
#include "items/recovery.h"
#include "platform/text.h"
#include "tools/pstdump.h"

namespace qt::pstdump {
namespace {


RecoverySettings SettingsOf(Options o) {
    RecoverySettings s;
    s.m_strPstFilePath = o.file;
    if (!DetectSettings(o)) {
        // An undetectable file (shifted, damaged header): Unicode, permutation.
        if (o.layout < 0) o.layout = 1;
        if (o.encoding < 0) o.encoding = 1;
    }
    s.m_nPstFileType = o.layout == 0 ? 1 : 2;
    s.m_nEncryptionType = o.encoding;
    s.m_nRecoveryMode = o.mode;
    s.m_bHandleAlignmentErrors = o.align;
    s.m_strTempFolderPath = o.temp;
    return s;
}

std::unique_ptr<PstClass> Recover(const Options& o, StderrTarget& target) {
    const RecoverySettings s = SettingsOf(o);
    auto r = CreateReader(s);
    std::string workFault;
    const int rc =
        o.mode == 2 ? RunAdvancedPhases(r, s, &target, &workFault) : RunStandardPhases(r, s, &target, &workFault);
    if (Interrupted()) return nullptr;  // the caller says it was stopped
    if (rc != 1) {
        // A fault of the work folder is named; anything else is the file's.
        if (!workFault.empty())
            std::fprintf(stderr, "pstdump: %s\n", workFault.c_str());
        else
            std::fprintf(stderr, "pstdump: the recovery failed\n");
        return nullptr;
    }
    return r;
}

// Deep mode: every raw item found, as one "Lost & Found" folder.
int Deep(const Options& o, bool rows) {
    StderrTarget target;
    const RecoverySettings s = SettingsOf(o);
    auto r = CreateReader(s);
    std::size_t count = 0;
    const int rc = RunDeepScan(r, s, &target, [&](const HeapBlockHit& hit, const MessageSummary& row) {
        ++count;
        if (rows)
            std::printf("@0x%" PRIX64
                        "+%u\tto=%s\tfrom=%s\tsubject=%s\tclass=%s\timportance=%s\tdelivered=%s\tattach=%u\n",
                        hit.m_offset, hit.m_length, Utf8(row.m_displayTo).c_str(), Utf8(row.m_sender).c_str(),
                        Utf8(row.m_subject).c_str(), Utf8(row.m_messageClass).c_str(),
                        Utf8(row.m_importance).c_str(), Utf8(row.m_deliveryTime).c_str(), row.m_hasAttachments);
        if (rows) {
            std::fflush(stdout);
            PauseForSignal("list");
        }
    });
    if (Interrupted()) return StoppedRun(rows ? "listing" : "scan");
    if (r && !r->m_pstFile.GoneText().empty()) return 1;  // the file went: said when the dump ends
    if (rc != 1) {
        std::fprintf(stderr, "pstdump: cannot open %s\n", o.file.c_str());
        return 1;
    }
    if (!rows) std::printf("Lost & Found (%zu)\n", count);
    return 0;
}

template <class F>
void ForChildren(const PstClass& r, std::size_t index, F&& f) {
    std::size_t guard = 0;
    for (std::int64_t c = r.m_nodes[index].m_iFirstChild; c >= 0 && guard++ < r.m_nodes.size();
         c = r.m_nodes[static_cast<std::size_t>(c)].m_iNextSibling) {
        if (static_cast<std::size_t>(c) >= r.m_nodes.size()) break;
        f(static_cast<std::size_t>(c));
    }
}

int Tree(const Options& o) {
    if (o.mode == 3) return Deep(o, false);
    StderrTarget target;
    auto r = Recover(o, target);
    if (Interrupted()) return StoppedRun("scan");
    if (!r) return 1;
    // Depth first with a stack of our own, each folder once (a damaged file
    // may nest without end or link in a cycle). Indents stop growing at
    // kMaxIndent levels; deeper lines name their level instead.
    constexpr std::size_t kMaxIndent = 64;
    std::vector<std::uint8_t> printed(r->m_nodes.size(), 0);
    auto print = [&](std::size_t top) {
        std::vector<std::pair<std::size_t, std::size_t>> pending{{top, 0}};
        while (!pending.empty()) {
            const auto [i, depth] = pending.back();
            pending.pop_back();
            if (printed[i]) continue;
            printed[i] = 1;
            const NodeRecord& n = r->m_nodes[i];
            std::size_t messages = 0;
            ForChildren(*r, i, [&](std::size_t c) { messages += PstClass::GetNidType(r->m_nodes[c].m_nid) == 4; });
            const int indent = static_cast<int>(std::min(depth, kMaxIndent) * 2);
            const std::string level = depth > kMaxIndent ? "(level " + std::to_string(depth) + ") " : "";
            std::printf("%*s%s0x%" PRIX64 " %s (%zu)\n", indent, "", level.c_str(), n.m_nid,
                        Utf8(r->GetFolderName(n.m_nid)).c_str(), messages);
            std::vector<std::size_t> folders;
            ForChildren(*r, i, [&](std::size_t c) {
                const auto t = PstClass::GetNidType(r->m_nodes[c].m_nid);
                if ((t == 2 || t == 3) && !printed[c]) folders.push_back(c);
            });
            for (auto c = folders.rbegin(); c != folders.rend(); ++c) pending.emplace_back(*c, depth + 1);
        }
    };
    for (std::size_t i = 0; i < r->m_nodes.size(); ++i)
        if (r->m_nodes[i].m_nid != 0 && r->m_nodes[i].m_nid == r->m_nodes[i].m_nidParent) print(i);
    // Folders whose parents were not found hang under the pseudo root.
    ForChildren(*r, 0, [&](std::size_t c) {
        const auto t = PstClass::GetNidType(r->m_nodes[c].m_nid);
        if (c != 0 && (t == 2 || t == 3)) print(c);
    });
    return 0;
}

int List(const Options& o) {
    if (o.mode == 3) return Deep(o, true);
    StderrTarget target;
    auto r = Recover(o, target);
    if (Interrupted()) return StoppedRun("scan");
    if (!r) return 1;
    const std::uint64_t folder = o.args.empty() ? 0 : std::strtoull(o.args[0].c_str(), nullptr, 0);
    for (std::size_t i = 0; i < r->m_nodes.size() && !Interrupted(); ++i) {
        const NodeRecord& n = r->m_nodes[i];
        if (PstClass::GetNidType(n.m_nid) != 4) continue;
        if (folder && n.m_nidParent != folder) continue;
        const MessageSummary& s = *r->ReadMessageSummary(n.m_nid);
        std::printf("0x%" PRIX64 "\tto=%s\tfrom=%s\tsubject=%s\tclass=%s\timportance=%s\tdelivered=%s\tattach=%u\n",
                    n.m_nid, Utf8(s.m_displayTo).c_str(), Utf8(s.m_sender).c_str(), Utf8(s.m_subject).c_str(),
                    Utf8(s.m_messageClass).c_str(), Utf8(s.m_importance).c_str(), Utf8(s.m_deliveryTime).c_str(),
                    s.m_hasAttachments);
        std::fflush(stdout);
        PauseForSignal("list");
    }
    return Interrupted() ? StoppedRun("listing") : 0;
}

Registration treeCommand("tree", Tree);
Registration listCommand("list", List);

}  // namespace
}  // namespace qt::pstdump
