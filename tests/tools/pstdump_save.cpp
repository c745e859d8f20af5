// pstdump save FILE NID --as eml|vcf|ics|txt DIR [--utf8] [--extra] [--codepage N]:
// writes one item with the reader's writer for that output into DIR, named
// after the node id ("200024.vcf"), and prints the path. --utf8 sets the
// non-English option (UTF-8 output of the Unicode reader); --extra sets the
// extra option to 1 (a leading plain-text part in EML files); --codepage sets
// the ANSI code page (default 1252). Exit status 0 when the file was written,
// 1 when the writer reports nothing written or a failure, 2 for a usage error.
//
// pstdump save-all FILE DIR --as pst: see pstdump_save_pst.cpp.
//
// pstdump save-all FILE DIR [--utf8] [--extra] [--codepage N]: writes every
// item of every folder into DIR: contacts as vCard, appointments as
// iCalendar, every other item as EML. Prints a line for each item that could
// not be written and a summary; exit status 0 when every item was written.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "items/item_record.h"
#include "platform/text.h"
#include "tools/pstdump.h"

namespace qt::pstdump {
namespace {

// One output kind: its --as name, the file extension and the writer call,
// which returns the writer's result (1 written, 0 nothing, -1 failed).
struct OutputKind {
    const char* name;
    const char* extension;
    std::function<int(PstClass&, ItemRecord*, const std::u16string&)> write;
};

const OutputKind kOutputs[] = {
    {"eml", "eml",
     [](PstClass& r, ItemRecord* item, const std::u16string& path) {
         // A retry name beside the path when the path cannot be made.
         r.SaveAsEml(item, path, 0, 1, path.substr(0, path.rfind(u'.')) + u"-");
         return r.m_nLastWriteResult;
     }},
    {"vcf", "vcf",
     [](PstClass& r, ItemRecord* item, const std::u16string& path) {
         r.SaveAsVcf(item, path);
         return r.m_nLastWriteResult;
     }},
    {"ics", "ics",
     [](PstClass& r, ItemRecord* item, const std::u16string& path) {
         r.SaveAsIcs(item, path);
         return r.m_nLastWriteResult;
     }},
    {"txt", "txt",
     [](PstClass& r, ItemRecord* item, const std::u16string& path) {
         r.SaveBodyAsText(item, path);
         return r.m_nLastWriteResult;
     }},
};

// Log lines of the writers go to stderr.
class LogTarget : public StderrTarget {
public:
    void Log(const std::u16string& line) override { std::fprintf(stderr, "log: %s\n", Utf16ToUtf8(line).c_str()); }
};

int SaveUsage() {
    std::fprintf(stderr, "usage: pstdump save FILE NID --as eml|vcf|ics|txt DIR [--utf8] [--extra] [--codepage N]\n");
    return 2;
}

const OutputKind* FindOutput(const std::string& name) {
    for (const OutputKind& k : kOutputs)
        if (name == k.name) return &k;
    return nullptr;
}

struct SaveArgs {
    std::vector<std::string> positional;
    std::string as;
    bool utf8 = false, extra = false, keepTop = false;
};

SaveArgs ParseSaveArgs(const Options& o) {
    SaveArgs s;
    for (std::size_t i = 0; i < o.args.size(); ++i) {
        const std::string& a = o.args[i];
        if (a == "--as" && i + 1 < o.args.size()) {
            s.as = o.args[++i];
        } else if (a == "--utf8") {
            s.utf8 = true;
        } else if (a == "--keep-top") {
            s.keepTop = true;
        } else if (a == "--extra") {
            s.extra = true;
        } else if (a == "--codepage" && i + 1 < o.args.size()) {
            SetAnsiCodePage(static_cast<unsigned>(std::strtoul(o.args[++i].c_str(), nullptr, 0)));
        } else {
            s.positional.push_back(a);
        }
    }
    return s;
}

std::unique_ptr<PstClass> OpenForSaving(const Options& o, LogTarget& target, const SaveArgs& s) {
    auto r = OpenIndexed(o, target, true);
    if (!r) return nullptr;
    r->m_bSupportNonEnglish = s.utf8 ? 1 : 0;
    r->m_nExtraOption = s.extra ? 1 : 0;
    r->LoadNamedPropertyMap();
    r->m_nodes = r->BuildFolderTree();
    r->InvalidateNodeLookup();
    return r;
}

std::u16string OutputPath(const std::string& folder, std::uint64_t nid, const OutputKind& kind) {
    char name[64];
    std::snprintf(name, sizeof name, "/%" PRIX64 ".%s", nid, kind.extension);
    return Utf8ToUtf16(folder + name);
}

int Save(const Options& o) {
    const SaveArgs s = ParseSaveArgs(o);
    const OutputKind* kind = FindOutput(s.as);
    if (!kind || s.positional.size() != 2) return SaveUsage();
    const std::uint64_t nid = std::strtoull(s.positional[0].c_str(), nullptr, 0);

    LogTarget target;
    auto r = OpenForSaving(o, target, s);
    if (!r) return 1;
    auto item = r->ReadMessageWithEntryId(nid);
    if (!item) {
        std::fprintf(stderr, "pstdump: node 0x%" PRIX64 " cannot be read as an item\n", nid);
        return 1;
    }
    const std::u16string path = OutputPath(s.positional[1], nid, *kind);
    const int result = kind->write(*r, item.get(), path);
    std::printf("%s\t%d\n", Utf16ToUtf8(path).c_str(), result);
    return result == 1 ? 0 : 1;
}

int SaveAll(const Options& o) {
    const SaveArgs s = ParseSaveArgs(o);
    if (s.as == "pst" && s.positional.size() == 1) return SaveAllAsPst(o, s.positional[0], s.keepTop);
    if (s.positional.size() != 1) {
        std::fprintf(stderr, "usage: pstdump save-all FILE DIR [--utf8] [--extra] [--codepage N]\n");
        return 2;
    }
    LogTarget target;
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
            std::printf("unreadable\t0x%" PRIX64 "\n", nid);
            continue;
        }
        const OutputKind& kind = *FindOutput(item->m_kind == kItemContact       ? "vcf"
                                             : item->m_kind == kItemAppointment ? "ics"
                                                                                : "eml");
        if (kind.write(*r, item.get(), OutputPath(s.positional[0], nid, kind)) == 1) {
            ++written;
        } else {
            ++failed;
            std::printf("failed\t0x%" PRIX64 "\t%s\n", nid, kind.name);
        }
        r->FreeItemRecord(item);
    }
    std::printf("items %zu written %zu failed %zu unreadable %zu\n", nids.size(), written, failed, unreadable);
    return failed == 0 && unreadable == 0 ? 0 : 1;
}

Registration saveCommand("save", Save);
Registration saveAllCommand("save-all", SaveAll);

}  // namespace
}  // namespace qt::pstdump
