// pstdump save FILE NID --as eml|vcf|ics|txt DIR [--utf8] [--extra]
//     writes one item with the writer of that kind to DIR/<NID>.<kind>
// pstdump save-all FILE DIR [--utf8] [--extra]
//     writes every item of every folder: mail (and every kind but the two
//     below) as EML, contacts as vCard, appointments as iCalendar
//
// --utf8 turns the non-English option on (UTF-8 output); --extra sets the
// extra option to 1 (a leading plain-text part). Prints one line per file
// that could not be written and a summary.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "items/item_record.h"
#include "platform/text.h"
#include "storage/pst_class.h"
#include "tools/pstdump.h"

using namespace qt;
using namespace qt::pstdump;

namespace {

struct SaveOptions {
    std::string kind, folder;
    std::vector<std::string> positional;
    bool utf8 = false, extra = false;
};

SaveOptions ParseSave(const Options& o) {
    SaveOptions s;
    for (std::size_t i = 0; i < o.args.size(); ++i) {
        const std::string& a = o.args[i];
        if (a == "--as" && i + 1 < o.args.size())
            s.kind = o.args[++i];
        else if (a == "--utf8")
            s.utf8 = true;
        else if (a == "--extra")
            s.extra = true;
        else
            s.positional.push_back(a);
    }
    return s;
}

std::unique_ptr<PstClass> OpenForSaving(const Options& o, StderrTarget& target, const SaveOptions& s) {
    auto r = OpenIndexed(o, target, true);
    if (!r) return nullptr;
    r->LoadNamedPropertyMap();
    r->m_nodes = r->BuildFolderTree();
    r->InvalidateNodeLookup();
    r->m_bSupportNonEnglish = s.utf8 ? 1 : 0;
    r->m_nExtraOption = s.extra ? 1 : 0;
    return r;
}

std::string NidName(std::uint64_t nid) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIX64, nid);
    return text;
}

// Writes one item with the writer of kind; true when the file was written.
bool SaveItem(PstClass& r, ItemRecord& item, std::uint64_t nid, const std::string& kind,
              const std::string& folder) {
    const std::u16string path = Utf8ToUtf16(folder + "/" + NidName(nid) + "." + kind);
    r.m_nWriteResult = 0;
    std::u16string written;
    if (kind == "eml") {
        written = r.SaveAsEml(&item, path, nid, 1, Utf8ToUtf16(folder + "/" + NidName(nid) + "-"));
        return r.m_nWriteResult == 1;
    }
    if (kind == "vcf") written = r.SaveAsVcf(&item, path);
    if (kind == "ics") written = r.SaveAsIcs(&item, path);
    if (kind == "txt") return r.SaveBodyAsText(&item, path) == 1;
    return !written.empty() && r.m_nWriteResult != -1;
}

int Save(const Options& o) {
    const SaveOptions s = ParseSave(o);
    if (s.positional.size() != 2 || s.kind.empty()) {
        std::fprintf(stderr, "usage: pstdump save FILE NID --as eml|vcf|ics|txt DIR [--utf8] [--extra]\n");
        return 2;
    }
    StderrTarget target;
    auto r = OpenForSaving(o, target, s);
    if (!r) return 1;
    const std::uint64_t nid = std::strtoull(s.positional[0].c_str(), nullptr, 0);
    auto item = r->ReadMessageWithEntryId(nid);
    if (!item) {
        std::fprintf(stderr, "pstdump: node 0x%" PRIX64 " cannot be read as an item\n", nid);
        return 1;
    }
    if (!SaveItem(*r, *item, nid, s.kind, s.positional[1])) {
        std::fprintf(stderr, "pstdump: node 0x%" PRIX64 " could not be written as %s\n", nid, s.kind.c_str());
        return 1;
    }
    return 0;
}

int SaveAll(const Options& o) {
    const SaveOptions s = ParseSave(o);
    if (s.positional.size() != 1) {
        std::fprintf(stderr, "usage: pstdump save-all FILE DIR [--utf8] [--extra]\n");
        return 2;
    }
    StderrTarget target;
    auto r = OpenForSaving(o, target, s);
    if (!r) return 1;
    std::vector<std::uint64_t> nids;
    for (const NodeRecord& n : r->m_nodes)
        if (PstClass::GetNidType(n.m_nid) == 4) nids.push_back(n.m_nid);
    std::size_t written = 0, failed = 0, unreadable = 0;
    for (std::uint64_t nid : nids) {
        auto item = r->ReadMessageWithEntryId(nid);
        if (!item) {
            ++unreadable;
            continue;
        }
        const char* kind = item->m_kind == kItemContact ? "vcf" : item->m_kind == kItemAppointment ? "ics" : "eml";
        if (SaveItem(*r, *item, nid, kind, s.positional[0])) {
            ++written;
        } else {
            ++failed;
            std::printf("failed\t0x%" PRIX64 "\t%s\n", nid, kind);
        }
        r->FreeItemRecord(item);
    }
    std::printf("items %zu written %zu failed %zu unreadable %zu\n", nids.size(), written, failed, unreadable);
    return 0;
}

Registration saveCommand("save", Save);
Registration saveAllCommand("save-all", SaveAll);

}  // namespace
