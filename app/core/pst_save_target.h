// "Save as PST": the saving walk's items go into one new PST file,
// "<destination>/<source file name> (recovered).pst", its folders made as the
// walk meets them. The file is valid after Finish whatever was written
// (a stopped save included); a failed write removes it.
//
// The walk's thread reads each item and copies it; a second thread builds
// and writes it, in the order handed over, while the next one is read. An
// item counts as written when it is handed over: a write that fails later
// fails the whole file, which then counts nothing. An item with a large
// value (HasLargeValue) is written on the walk's thread, after those handed
// over, its large values read again block by block into the file; when one
// is stopped or not read whole the file is cut back to where the item
// began, so it holds nothing of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "writers/item_source.h"
#include "writers/pst/pst_store_writer.h"

namespace qt {

class PstClass;
struct SaveOptions;
struct SavePathStep;
struct SaveFolderJob;

class PstSaveTarget {
public:
    enum class Result {
        Written,
        Partial,     // written without some of its parts (an attachment's data, an embedded message,
                     // a compressed-RTF body, distribution-list members: pst::LeaveOutBrokenParts)
        Skipped,     // left out by the date filter
        Unreadable,  // the item cannot be read
        Failed,      // not written: the file cannot be written, or a large value was not read whole again
        Stopped,     // not written: the stop came while it was read (a large value checked or read again)
    };

    // Null, with the reason in *error, when the file cannot be made.
    static std::unique_ptr<PstSaveTarget> Create(PstClass& reader, const SaveOptions& options,
                                                 std::u16string* error);
    ~PstSaveTarget();  // removes the file unless Finish succeeded

    // The new file's top folder, and one folder made below another.
    std::uint32_t TopFolder() const;
    std::uint32_t AddFolder(std::uint32_t parent, const SavePathStep& step);

    // Where the walk's folders go. The source's IPM subtree (the folder its
    // store names, else its "Top of ..." folder) becomes the new file's top,
    // keeping its name, and the folders below it keep their places. A folder
    // outside it is made below the top, named by its path from the tree's
    // top item ("Root - Mailbox/Shared Data"), once it has an item to hold;
    // search folders and what lies below them are not copied. Without an
    // IPM subtree in the tree (Deep mode) the tree's top item stands for the
    // new file's top, and with options.withoutTopFolder its "Top of ..."
    // folder too. Plan takes every job before the walk starts; the jobs
    // outlive the target.
    void Plan(const std::vector<SaveFolderJob>& jobs);
    struct Place {
        bool copied = false;       // false: the folder's items are not saved
        std::uint32_t folder = 0;  // 0: made by MakeFolder, with its first item
    };
    Place FolderFor(const SaveFolderJob& job);
    std::uint32_t MakeFolder(const SaveFolderJob& job);
    // One item (a node, or a Deep-mode hit at an offset), with the date
    // filter. *reason says why when the result is Partial or Failed (the
    // parts left out, as every save type names them).
    Result SaveNode(std::uint32_t folder, std::uint64_t nid, std::string* reason);
    Result SaveDeepHit(std::uint32_t folder, std::uint64_t offset, std::uint32_t length, std::string* reason);
    void CloseFolder(std::uint32_t folder);
    // The folders made so far (a mark for DropEmptyFolders).
    std::size_t FoldersMade() const { return m_madeOrder.size(); }
    // Takes back the folders made since the mark, last made first, while
    // they hold nothing (a stop or failures left them empty), so that they
    // are made again when something is saved in them; true when `folder`
    // is among them.
    bool DropEmptyFolders(std::size_t mark, std::uint32_t folder);
    // The items the file holds (those handed over included).
    std::size_t ItemCount();
    // Writes the rest of the file. False (the file removed, the reason in
    // *error) when a write failed now or before.
    bool Finish(std::u16string* error);

    bool Failed() const;
    // Told, on the walk's thread, the bytes of an item's large value written
    // so far and the value's size, as they grow.
    void SetValueProgress(std::function<void(std::uint64_t written, std::uint64_t size)> progress) {
        m_valueProgress = std::move(progress);
    }
    const std::string& Path() const { return m_path; }

private:
    class WriterThread;
    PstSaveTarget(PstClass& reader, const SaveOptions& options);
    Result Save(std::uint32_t folder, std::unique_ptr<SourceItem> item, std::string* reason);
    Result SaveLarge(std::uint32_t folder, std::unique_ptr<SourceItem> item, std::string* reason);
    void Fail(const std::exception& e);

    PstClass& m_reader;
    const SaveOptions& m_options;
    ItemSource m_source;
    std::string m_path;
    std::unique_ptr<pst::FileSink> m_sink;
    std::unique_ptr<pst::PstStoreWriter> m_writer;
    std::unique_ptr<WriterThread> m_thread;  // stops before the writer and the sink go
    // The plan: every tree item the jobs name, with the one above it.
    struct Known {
        const SavePathStep* step;
        std::size_t depth;
        bool hasParent;
        std::uint64_t parentKey;
    };
    enum class Where : std::uint8_t { Inside, Outside, Dropped };
    std::uint64_t NidOf(const SavePathStep& step) const;
    bool IsStoreTop(const Known& known) const;
    Where Classify(std::uint64_t key);
    std::uint32_t InsideFolder(std::uint64_t key);
    std::uint32_t LegacyFolder(const SaveFolderJob& job);
    const std::u16string& PathName(std::uint64_t key);
    std::uint64_t m_sourceIpmSubtree = 0, m_sourceWastebasket = 0;  // node ids the source's store names
    std::unordered_map<std::uint64_t, Known> m_known;
    std::unordered_map<std::uint64_t, Where> m_where;
    std::unordered_map<std::uint64_t, std::uint32_t> m_made;  // tree item key to folder of the new file
    std::vector<std::uint32_t> m_madeOrder;                    // the folders AddFolder made, in order
    std::unordered_map<std::uint64_t, std::u16string> m_pathNames;
    std::uint64_t m_ipmKey = 0;
    bool m_hasIpm = false, m_deletedItemsSet = false;
    bool m_failed = false, m_finished = false;
    std::u16string m_error;
    std::function<void(std::uint64_t, std::uint64_t)> m_valueProgress;
};

// The name of the new file: the source file's name without its extension,
// then " (recovered)".
std::u16string RecoveredStoreName(const std::string& sourcePath);

}  // namespace qt
