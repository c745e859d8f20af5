// The preview pane, the window of the "File Viewer" tab. It paints a header
// box with the item's subject, sender, recipients, date and attachments
// label inside a gradient frame, and hosts the body controls the item
// preview fills: the attachment icon list, the Name/Value list, the rich
// edit (RTF bodies through our own RTF reader), the read-only plain-text edit
// and the web browser.
//
// Every member is for the UI thread: a worker hands its results to the UI
// thread (CallAfter) and the UI thread calls these setters.
#pragma once

#include <wx/panel.h>

#include <string_view>
#include <utility>
#include <vector>

#include "app/core/preview_document.h"
#include "app/core/rtf_reader.h"
#include "app/core/viewer_geometry.h"

class wxListCtrl;
class wxRichTextCtrl;
class wxTextCtrl;

namespace qt {

class CKorvidToolsWebBrowser;

// Which body controls a preview shows besides the header. Of the plain text
// and the RTF body only those with visible text are shown (the plain-text
// edit, empty, when neither has any); they share the width below the header.
enum class ViewerBody {
    None,          // after a reset: no body control but the browser's blank page
    Browser,       // an e-mail with an HTML body
    TextAndRtf,    // any other e-mail: plain text beside the RTF body
    DetailsAndRtf  // contacts, appointments, lists: Name/Value rows beside the RTF body
};

class CKorvidStaticViewer : public wxPanel {
public:
    enum {
        ID_ATTACHMENTS = 335,
        ID_BROWSER = 338,
        ID_RICH_EDIT = 339,
        ID_TEXT_EDIT = 340,
        ID_DETAILS = 341,
    };

    CKorvidStaticViewer(wxWindow* parent, wxWindowID id);
    ~CKorvidStaticViewer() override;

    // Clears the header, the lists and the edits, hides the body controls
    // and puts the browser below the header. The browser keeps its page and
    // its visibility.
    void ResetView();
    // Shows or hides the browser, and the three body controls together.
    void ShowBrowser(bool showBrowser, bool showBodies);
    // Shows the controls of one kind of preview and hides the others.
    void ShowBody(ViewerBody body);

    // Shows a local HTML file (e.g. the blank page) in the browser: read into
    // memory and served like any page, behind our policy.
    void NavigateTo(const wxString& path);
    // Shows a page whose parts come from memory (an MHT message's HTML).
    void ShowHtmlDocument(const PreviewDocument& doc);

    // Header lines; each setter repaints the header.
    void SetHeaderTexts(const wxString& subject, const wxString& from, const wxString& to,
                        const wxString& date);
    // The attachments icons and label: one icon per name except empty names
    // and the writer's pseudo attachment "rtf-body.rtf", and "Attachments: "
    // when any icon is shown.
    void SetAttachments(const std::vector<wxString>& names);
    // Name/Value rows, in order; the list opens at its first row.
    void SetDetails(const std::vector<std::pair<wxString, wxString>>& rows);
    // The plain-text body.
    void SetPlainText(const wxString& text);
    // The RTF body, read by our RTF reader; empty input empties the rich edit.
    // Encapsulated HTML is shown as HTML in the rich edit's place.
    void SetRtfBody(std::string_view rtf);

    wxTextCtrl* GetTextEdit() const { return m_editText; }
    wxRichTextCtrl* GetRichEdit() const { return m_richEdit; }
    CKorvidToolsWebBrowser* GetRtfHtmlView() const { return m_richHtml; }
    wxListCtrl* GetAttachmentList() const { return m_listAttachments; }
    wxListCtrl* GetDetailsList() const { return m_listDetails; }
    CKorvidToolsWebBrowser* GetBrowser() const { return m_browser; }
    // The control the keyboard goes to when it comes to the preview: the
    // first shown of the browser, the plain text, the RTF body, the
    // Name/Value list and the attachments; null when none is shown.
    wxWindow* GetKeyboardTarget() const;
    // The keyboard is in one of the viewer's controls: its frame is drawn in
    // the selection colour (checked on idle).
    bool HasKeyboard() const { return m_bKeyboardInside; }
    bool IsBrowserOnly() const { return m_bBrowserOnly; }
    bool IsRtfShownAsHtml() const { return m_bRtfAsHtml; }

    const wxString& GetSubject() const { return m_strSubject; }
    const wxString& GetFrom() const { return m_strFrom; }
    const wxString& GetTo() const { return m_strTo; }
    const wxString& GetDate() const { return m_strDate; }
    const wxString& GetAttachmentsLabel() const { return m_strAttachments; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnContextMenu(wxContextMenuEvent&) {}
    void LayoutControls();
    // The header's columns for the current texts and fonts.
    ViewerHeader ComputeHeader() const;
    // Shows the body controls of m_body that the item has, and lays out.
    void ApplyBody();
    void ShowRtfSlot(bool show);
    void FillRichEdit(const RtfDocument& doc);

    const bool m_bShowHeader = true;
    bool m_bBrowserOnly = false;
    bool m_bRtfAsHtml = false;  // the rich edit's place shows encapsulated HTML
    bool m_bRtfSlotShown = false;
    bool m_bKeyboardInside = false;
    ViewerBody m_body = ViewerBody::None;
    bool m_bHasText = false;  // the plain-text edit holds text
    bool m_bHasRtf = false;   // the item has an RTF body

    wxString m_strSubject;
    wxString m_strFrom;
    wxString m_strTo;
    wxString m_strAttachments;
    wxString m_strDate;
    wxFont m_fontBold;
    wxFont m_fontNormal;

    wxListCtrl* m_listAttachments = nullptr;
    wxListCtrl* m_listDetails = nullptr;
    wxRichTextCtrl* m_richEdit = nullptr;
    CKorvidToolsWebBrowser* m_richHtml = nullptr;
    wxTextCtrl* m_editText = nullptr;
    CKorvidToolsWebBrowser* m_browser = nullptr;
};

// Writes an RTF document's runs into a rich text control (cleared first).
// At most maxUnits characters are written; more ends with an ellipsis.
void FillRichTextCtrl(wxRichTextCtrl& ctrl, const RtfDocument& doc, std::size_t maxUnits = 2000000);

}  // namespace qt
