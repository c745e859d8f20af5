// "Save as PST": the saving walk's items go into one new PST file,
// "<destination>/<source file name> (recovered).pst", its folders made as the
// walk meets them. The file is valid after Finish whatever was written
// (a stopped save included); a failed write removes it.
//
// The walk's thread reads each item and copies it; a second thread builds
// and writes it, in the order handed over, while the next one is read. An
// item counts as written when it is handed over: a write that fails later
// fails the whole file, which then counts nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "writers/item_source.h"
#include "writers/pst/pst_store_writer.h"

namespace qt {

class PstClass;
struct SaveOptions;
struct SavePathStep;

class PstSaveTarget {
public:
    enum class Result {
        Written,
        Partial,     // written without some of its parts (an attachment's data, an embedded message)
        Skipped,     // left out by the date filter
        Unreadable,  // the item cannot be read
        Failed,      // not written: the file cannot be written
    };

    // Null, with the reason in *error, when the file cannot be made.
    static std::unique_ptr<PstSaveTarget> Create(PstClass& reader, const SaveOptions& options,
                                                 std::u16string* error);
    ~PstSaveTarget();  // removes the file unless Finish succeeded

    // The folder for the path's steps from `first` on, made on first use
    // (below the new file's "Top of Personal Folders").
    std::uint32_t Folder(const std::vector<SavePathStep>& path, std::size_t first);
    // The new file's top folder, and one folder made below another.
    std::uint32_t TopFolder() const;
    std::uint32_t AddFolder(std::uint32_t parent, const SavePathStep& step);
    // One item (a node, or a Deep-mode hit at an offset), with the date
    // filter. *reason says why when the result is Partial or Failed (the
    // parts left out, as every save type names them).
    Result SaveNode(std::uint32_t folder, std::uint64_t nid, std::string* reason);
    Result SaveDeepHit(std::uint32_t folder, std::uint64_t offset, std::uint32_t length, std::string* reason);
    void CloseFolder(std::uint32_t folder);
    // Writes the rest of the file. False (the file removed, the reason in
    // *error) when a write failed now or before.
    bool Finish(std::u16string* error);

    bool Failed() const;
    const std::string& Path() const { return m_path; }

private:
    class WriterThread;
    PstSaveTarget(PstClass& reader, const SaveOptions& options);
    Result Save(std::uint32_t folder, std::unique_ptr<SourceItem> item, std::string* reason);
    void Fail(const std::exception& e);

    PstClass& m_reader;
    const SaveOptions& m_options;
    ItemSource m_source;
    std::string m_path;
    std::unique_ptr<pst::FileSink> m_sink;
    std::unique_ptr<pst::PstStoreWriter> m_writer;
    std::unique_ptr<WriterThread> m_thread;  // stops before the writer and the sink go
    std::map<std::vector<std::uint64_t>, std::uint32_t> m_folders;
    bool m_failed = false, m_finished = false;
    std::u16string m_error;
};

// The name of the new file: the source file's name without its extension,
// then " (recovered)".
std::u16string RecoveredStoreName(const std::string& sourcePath);

}  // namespace qt
