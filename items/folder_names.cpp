// Folder names: the display name (0x3001) of a node's property or table
// context, else the name of its NID type.
#include "items/heap_walk.h"
#include "platform/text.h"
#include "storage/pst_class.h"

namespace qt {

namespace {

std::u16string CutAtNul(std::u16string s) {
    auto z = s.find(u'\0');
    if (z != std::u16string::npos) s.resize(z);
    return s;
}

// Text of a value: UTF-16LE when wide, else 8-bit text in the file's code page.
std::u16string ValueText(ByteView bytes, bool wide, std::uint32_t codePage) {
    if (wide) return CutAtNul(Utf16FromLe(bytes.data(), bytes.size()));
    std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return CodePageToUtf16(s.substr(0, s.find('\0')), codePage);
}

std::u16string ParseName(PstClass& r, const HeapView& heap, unsigned rowEntrySize, bool ansiReader) {
    std::u16string name;
    bool counted = false;
    WalkHeap(heap, rowEntrySize, [&](const HeapEntry& e) {
        if (!e.hasValue) return true;
        if (e.id == 0x3001 && e.value != 0) {
            if (auto item = heap.Item(e.value)) {
                const bool wide = ansiReader ? e.type != 0x001E : e.type == 0x001F;
                name = ValueText(*item, wide, wide ? 0 : r.FileCodePage());
            }
        } else if (e.id == 0x3602 && e.type == 0x0003) {
            counted = true;
        }
        return !(counted && !name.empty());
    });
    return name;
}

}  // namespace

std::u16string PstClass::ParseFolderName(const NamedPropertyList*, Bytes buffer, const SubnodeList*) {
    return Guarded(std::u16string(), [&] { return ParseName(*this, HeapView(ByteView(buffer), m_b4KPages != 0), 8, false); });
}

std::u16string Pst32Class::ParseFolderName(const NamedPropertyList*, Bytes buffer, const SubnodeList*) {
    return Guarded(std::u16string(), [&] { return ParseName(*this, HeapView(ByteView(buffer), false), 6, true); });
}

// A property context spread over the leaves of an XBLOCK (in both layouts).
std::u16string PstClass::ParseFolderNameXBlock(const NamedPropertyList*, Bytes buffer, const SubnodeList*) {
    return Guarded(std::u16string(), [&] {
        const std::vector<Bytes> leaves = ReadXBlockLeaves(buffer);
        std::vector<ByteView> blocks(leaves.begin(), leaves.end());
        const bool ansi = m_nPstFileType == 1;
        return ParseName(*this, HeapView(std::move(blocks), m_b4KPages != 0), ansi ? 6 : 8, ansi);
    });
}

std::u16string PstClass::GetFolderName(std::uint64_t nid) {
    FileCodePage();  // looked for before this node's block is read
    return Guarded(GetNidTypeName(nid), [&] {
        bool beyond = false, xblock = false;
        std::optional<Bytes> heap = ReadNodeBlock(nid, &beyond, &xblock);
        if (!heap) return GetNidTypeName(nid);
        if (beyond) return std::u16string();
        std::u16string name = xblock ? ParseFolderNameXBlock(m_ppNamedProps.get(), std::move(*heap), nullptr)
                                     : ParseFolderName(m_ppNamedProps.get(), std::move(*heap), nullptr);
        return name.empty() ? GetNidTypeName(nid) : name;
    });
}

}  // namespace qt
