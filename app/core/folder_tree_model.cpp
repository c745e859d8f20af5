#include "app/core/folder_tree_model.h"

namespace qt {

int FolderTreeModel::InsertItem(const std::u16string& text, int image, int parent, bool first) {
    const int id = static_cast<int>(m_items.size());
    FolderTreeItem item;
    item.m_strText = text;
    item.m_nImage = image;
    item.m_nParent = Contains(parent) ? parent : kNoItem;
    m_items.push_back(std::move(item));
    std::deque<int>& siblings = Contains(parent) ? Item(parent).m_children : m_roots;
    if (first)
        siblings.push_front(id);
    else
        siblings.push_back(id);
    return id;
}

namespace {

bool EqualsNoCase(const std::u16string& a, const char* b) {
    std::size_t i = 0;
    for (; b[i]; ++i) {
        if (i >= a.size()) return false;
        char16_t x = a[i], y = static_cast<unsigned char>(b[i]);
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return i == a.size();
}

struct NamedImage {
    const char* name;
    int image;
};

constexpr NamedImage kFolderImages[] = {
    {"Calendar", 1},        {"Drafts", 2},          {"Inbox", 3},
    {"Journal", 4},         {"Notes", 5},           {"Outbox", 6},
    {"Sent Items", 7},      {"Tasks", 8},           {"Contacts", 11},
    {"Junk E-mail", 14},    {"Large Mail", 15},     {"Unread Mail", 15},
    {"Categorized Mail", 15}, {"Search Folders", 15}, {"Search", 15},
    {"Deleted Items", 16},  {"RSS Feeds", 17},
};

}  // namespace

int FolderImageForName(const std::u16string& name) {
    for (const NamedImage& entry : kFolderImages)
        if (EqualsNoCase(name, entry.name)) return entry.image;
    return 10;
}

}  // namespace qt
