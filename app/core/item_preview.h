// The item preview without widgets: reads the item a grid row stands for,
// decides how it is shown, writes the preview files (the blank page, the
// mail's MHTML file, the RTF body, a contact's picture) into the preview
// folder and describes what the viewer shows: the header texts, the
// attachment names, and the body of the item's kind (an HTML page read back
// from the MHTML file, plain text and RTF, or Name/Value rows and RTF).
//
// Preview files live in a folder of their own below the work folder, so that
// emptying it before each preview never touches the scan's work file.
//
// The builder runs on a worker thread; it uses the reader, which only one
// worker uses at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/preview_document.h"

namespace qt {

class PstClass;
struct ItemRecord;

enum PreviewKind : int {
    kPreviewNone = 0,
    kPreviewContact = 1,
    kPreviewAppointment = 2,
    kPreviewMail = 3,
    kPreviewDistList = 4,
};

// The kind of preview from the item's kind and its class text; the first
// matching line of the table decides: kinds 1, 10-14 mail unless the class
// is exactly "IPM.DistList", 9 contact, 8 appointment, 13 with
// "IPM.DistList" distribution list, anything else none.
int DecidePreviewKind(std::int32_t itemKind, std::u16string_view classText);

// The grid row a preview starts from: its row data (node index, or Deep hit
// index) and the texts of its "From", "Subject" and "Date/Time" cells.
struct PreviewRow {
    std::uint32_t rowData = 0;
    std::u16string from;
    std::u16string subject;
    std::u16string date;
};

using DetailRow = std::pair<std::u16string, std::u16string>;

inline constexpr std::u16string_view kRtfBodyAttachmentName = u"rtf-body.rtf";
inline constexpr std::u16string_view kContactPictureName = u"ContactPicture.jpg";

struct ItemPreview {
    // An item with a message record was read; without one only the blank
    // page shows.
    bool read = false;
    int kind = kPreviewNone;
    std::u16string subject, from, to, date;
    // Every entry of the item's attachment list in list order, with empty
    // names and the EML writer's pseudo attachment "rtf-body.rtf" included
    // (they get no icon).
    std::vector<std::u16string> attachments;

    // Mail with an HTML body: the page read back from the MHTML file; no page
    // when the file was not written (the blank page stays).
    bool htmlBody = false;
    std::string mhtPath;
    std::optional<PreviewDocument> page;
    // Mail without an HTML body: the plain text.
    std::u16string plainText;
    // Why a mail is shown as plain text, or without its RTF body, when the
    // preview folder could not take its file (the disk is full, ...): an
    // HTML mail then falls back to its plain text (htmlBody false). Empty
    // otherwise. ShownPlainText puts it above the text.
    std::u16string note;
    // The RTF body as its file holds it; empty without one.
    std::string rtfPath;
    std::string rtf;
    // Contacts, appointments, distribution lists.
    std::vector<DetailRow> details;
    // A contact's "ContactPicture.jpg" saved into the preview folder.
    std::string contactPicturePath;

    // The plain text as the viewer shows it: the note, a blank line and the
    // text; the text alone without a note.
    std::u16string ShownPlainText() const;
    // "Attachments: " when any entry gets an icon (ShownAttachments), else
    // empty: a mail whose only entry is its RTF body has no label.
    std::u16string AttachmentsLabel() const;
    // The names that get an icon: not empty and not "rtf-body.rtf" (in any
    // letter case).
    std::vector<std::u16string> ShownAttachments() const;
};

// The preview folder "<work folder>preview/", made private when missing;
// empty when the work folder is empty or the name is taken by anything but
// a folder of ours.
std::string PreviewFolder(const std::string& workFolder);
// Deletes everything inside the preview folder (links are removed, never
// followed).
void CleanPreviewFolder(const std::string& previewFolder);
// A unique base path "<folder>TmpXXXXXX": the ".tmp" file that reserves the
// name is made and deleted at once; callers append ".html", ".mht" or ".rtf".
// Empty when no name can be had.
std::string UniquePreviewName(const std::string& folder);
// Writes a new blank page (FF FE and the UTF-16LE text
// "<html><head><title></title></head><body></body></html>") and returns its
// path, also when the file could not be written.
std::string CreateBlankPreviewPage(const std::string& folder);

// Reads the item the row stands for (the node of m_nodes[rowData], or in
// Deep mode (3) the hit m_heapBlockHits[rowData]) and builds its preview,
// writing its files into previewFolder. The MHTML file holds the body and
// the attachments its HTML names; the others are listed by name, their data
// neither read nor written. A stop of the thread's long operation
// (StopRequested) gives an unread preview. Never throws.
ItemPreview BuildItemPreview(PstClass& reader, int mode, const PreviewRow& row, const std::string& previewFolder);
// The same for an item already read; nid is its node id (0 in Deep mode).
// The EML writer adds its RTF pseudo attachment to the item's list.
ItemPreview BuildPreviewOfItem(PstClass& reader, ItemRecord& item, std::uint64_t nid, const PreviewRow& row,
                               const std::string& previewFolder);

// The Name/Value panes. ansi: the item comes from an ANSI file (8-bit text
// widened with the ANSI code page).
// The 54 contact rows; none when the item has no contact record.
std::vector<DetailRow> ContactDetails(const ItemRecord& item, bool ansi);
// The 12 appointment rows; none when the item has no appointment record.
std::vector<DetailRow> AppointmentDetails(const ItemRecord& item, bool ansi);
// One row per member: the display name, then address type, address and tag
// joined by blanks.
std::vector<DetailRow> DistListMemberRows(const ItemRecord& item);

// The page of an MHTML message: its first text/html part (else its first
// text/plain part as preformatted text) with the parts whose Content-ID,
// Content-Location or name the page holds, for "cid:" and relative
// references. Nothing when the bytes hold no such part.
std::optional<PreviewDocument> ReadMhtDocument(std::string_view mht);

}  // namespace qt
