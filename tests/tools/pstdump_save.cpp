// pstdump save FILE NID --as vcf|ics|txt DIR [--utf8] [--codepage N]: writes
// one item with the reader's writer for that output into DIR, named after the
// node id ("200024.vcf"), and prints the path. --utf8 sets the non-English
// option (UTF-8 output of the Unicode reader); --codepage sets the ANSI code
// page (default 1252). Exit status 0 when the file was written, 1 when the
// writer reports nothing written or a failure, 2 for a usage error.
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
    std::fprintf(stderr, "usage: pstdump save FILE NID --as vcf|ics|txt DIR [--utf8] [--codepage N]\n");
    return 2;
}

int Save(const Options& o) {
    std::vector<std::string> positional;
    std::string as;
    bool utf8 = false;
    for (std::size_t i = 0; i < o.args.size(); ++i) {
        const std::string& a = o.args[i];
        if (a == "--as" && i + 1 < o.args.size()) {
            as = o.args[++i];
        } else if (a == "--utf8") {
            utf8 = true;
        } else if (a == "--codepage" && i + 1 < o.args.size()) {
            SetAnsiCodePage(static_cast<unsigned>(std::strtoul(o.args[++i].c_str(), nullptr, 0)));
        } else {
            positional.push_back(a);
        }
    }
    const OutputKind* kind = nullptr;
    for (const OutputKind& k : kOutputs)
        if (as == k.name) kind = &k;
    if (!kind || positional.size() != 2) return SaveUsage();
    const std::uint64_t nid = std::strtoull(positional[0].c_str(), nullptr, 0);

    LogTarget target;
    auto r = OpenIndexed(o, target, true);
    if (!r) return 1;
    r->m_bSupportNonEnglish = utf8 ? 1 : 0;
    r->LoadNamedPropertyMap();
    r->m_nodes = r->BuildFolderTree();
    r->InvalidateNodeLookup();
    auto item = r->ReadMessageWithEntryId(nid);
    if (!item) {
        std::fprintf(stderr, "pstdump: node 0x%" PRIX64 " cannot be read as an item\n", nid);
        return 1;
    }
    char name[64];
    std::snprintf(name, sizeof name, "/%" PRIX64 ".%s", nid, kind->extension);
    const std::u16string path = Utf8ToUtf16(positional[1] + name);
    const int result = kind->write(*r, item.get(), path);
    std::printf("%s\t%d\n", Utf16ToUtf8(path).c_str(), result);
    return result == 1 ? 0 : 1;
}

Registration saveCommand("save", Save);

}  // namespace
}  // namespace qt::pstdump
