// Listing one folder's items into the item grid, without widgets. A click on
// a folder item reaches the frame with the item's id in the scan's tree
// model; the frame then runs, on the UI thread:
//
//   if (!Gate().TryBegin()) { reselect the last folder; Notify(kBusyRefusalText); return; }
//   m_nSelectedFolder = item;
//   if (!BeginFolderListing(*m_scan, item, sink)) { Gate().End(); return; }
//   start a thread running FolderScanThreadProc(*m_scan, item, sink)
//
// and joins the thread when the sink's Done arrives.
#pragma once

#include <cstddef>

#include "app/core/recovery_driver.h"
#include "app/core/recovery_sink.h"
#include "app/core/scan_state.h"

namespace qt {

// The UI-thread part of a folder click: false when nothing is to be listed
// (a Deep scan, whose grid already holds every item found); otherwise the log
// tab in front, the caption set to the folder's text, the log line "Please
// wait while <text> folder is scanning...." and an empty grid.
bool BeginFolderListing(const ScanState& scan, int item, RecoverySink& sink);

// The listing worker: walks the folder's child nodes and hands a grid row to
// the sink for every message, contact and distribution list it can read, in
// batches of rowBatch rows, each batch followed by the caption
// "<text> [<rows> / <message count>]"; at the end the caption "<text> [<rows>]"
// and a preview request for the first row. 1 after a listing; 0 when the item
// stands for no node or the node has no child. Ends with sink.Done and the
// busy flag cleared.
int FolderScanThreadProc(ScanState& scan, int item, RecoverySink& sink, std::size_t rowBatch = kGridRowBatch);

}  // namespace qt
