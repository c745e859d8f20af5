// Saving the checked folders: the folder hierarchy re-created under the
// destination, each item read whole, written by the writer its kind and the
// output type want, released at once. Runs on a worker; the busy flag stops
// it between items.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/app_core.h"

namespace qt {

class PstClass;

struct SaveFolderJob {
    std::int64_t nodeIndex = -1;        // the folder's node in PstClass::m_nodes
    std::vector<std::u16string> path;   // folder names from the tree's top down to it
    bool deepHits = false;              // Deep mode's "Lost & Found": every raw hit
};

struct SaveCounts {
    std::size_t folders = 0;   // folders written
    std::size_t written = 0;   // item files (or mbox messages) written
    std::size_t failed = 0;    // items a writer could not write
    std::size_t skipped = 0;   // items left out by the date filter
};

struct SaveCallbacks {
    std::function<void(const std::u16string&)> log;
    std::function<void(std::size_t done)> progress;
};

// Writes the jobs' items under app.m_strSaveFolderPath as app's save options
// say (EML, archive kinds or MBOX; the other types have no writer and write
// nothing). workFolder holds the temporary EML of an mbox message.
SaveCounts RunSaveWalk(PstClass& reader, const std::vector<SaveFolderJob>& jobs,
                       const CQuillmendAppCore& app, const std::string& workFolder,
                       const SaveCallbacks& callbacks);

// The kind of item a node's list row stands for in a folder (the folder
// listing's rule): messages, contacts and distribution lists.
bool IsListedItem(const std::u16string& nodeName, const std::u16string& messageClass);

}  // namespace qt
