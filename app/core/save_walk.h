// Saving the checked folders: the folder hierarchy re-created under the
// destination, each item read whole, written by the writer its kind and the
// output type want, released at once. Runs on a worker; the busy flag stops
// it between items.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/save_options.h"

namespace qt {

class PstClass;

// One tree item on the way from the tree's top item down to a checked folder.
struct SavePathStep {
    std::u16string name;        // the folder's name as the tree shows it
    std::uint64_t key = 0;      // tells tree items apart (two folders of one name)
    std::int64_t nodeIndex = -1;  // the folder's node in PstClass::m_nodes, or -1
};

// A checked folder with the part of its tree path that no earlier job gave:
// with depth 0 the whole path from the tree's top item; otherwise path[0]
// lies `depth` levels below the top item, right under the item whose key is
// parentKey, which is a step of an earlier job. Jobs come in pre-order, so
// every tree item is named by one job only and a deep tree costs no more
// than its size.
struct SaveFolderJob {
    std::vector<SavePathStep> path;  // down to the folder itself, which is last
    bool deepHits = false;           // Deep mode's "Lost & Found": every raw item hit
    std::int64_t rows = -1;          // the items its tree item lists (Deep hits shown), -1 unknown
    std::size_t depth = 0;
    std::uint64_t parentKey = 0;
};

// Folders nest at most this many levels below the destination (and never
// so deep that a file path would pass the system's limit); deeper folders
// are made side by side in the folder that holds the last nested one, and
// the log says so once.
inline constexpr std::size_t kMaxSaveNesting = 100;

struct SaveCounts {
    // Checked folders whose save ended with their folder kept, each once,
    // the same in every output type: an empty one and one the new PST file
    // has no folder of its own for (a search folder, a folder outside its
    // top that got no item) count; one a stop or failed items left empty,
    // and which was removed, does not.
    std::size_t folders = 0;
    std::size_t written = 0;    // item files (or mbox messages) written
    std::size_t asText = 0;     // of those, items written as body text in place of their format
    std::size_t failed = 0;     // items that could not be read or written
    std::size_t skipped = 0;    // items left out by the date filter
    bool stopped = false;       // the busy flag ended the walk early
    std::u16string error;       // why nothing was saved (a PST file that could not be written)
    std::u16string gone;        // FileGoneText of a PST file that went during the walk
};

struct SaveCallbacks {
    std::function<void(const std::u16string&)> log;
    // Items looked at so far and how many there are in all.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
    // Saving as PST: the bytes of an item's large value written so far and
    // the value's size, as they grow (within one item, between progress calls).
    std::function<void(std::uint64_t written, std::uint64_t size)> valueProgress;
};

// Writes the jobs' items under options.destination: mail as EML (output type
// EML), or in archive mode mail as EML, contacts as vCard, appointments as
// iCalendar and other kinds as body text, or each folder's mail as one mbox
// file, or every item into one new PST file (PstSaveTarget). An item whose
// writer makes no file is written as body text. The types without a writer
// write nothing. Every type writes straight into its own files.
SaveCounts RunSaveWalk(PstClass& reader, const std::vector<SaveFolderJob>& jobs, const SaveOptions& options,
                       const SaveCallbacks& callbacks);

// A count with its noun: "1 item", "2 items".
std::u16string CountText(std::size_t n, const char16_t* one, const char16_t* many);

}  // namespace qt
