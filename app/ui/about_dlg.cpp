#include "app/ui/about_dlg.h"

#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/graphics.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>

#include "app/core/prompt.h"
#include "app/ui/work_area_fit.h"
#include "platform/text.h"

namespace qt {
namespace {

// Our banner, 395 x 85: a blue gradient with the product name and a stylised
// envelope being lifted out of a box.
wxBitmap DrawBanner() {
    wxBitmap bitmap(395, 85);
    wxMemoryDC dc(bitmap);
    dc.GradientFillLinear(wxRect(0, 0, 395, 85), wxColour(22, 64, 120), wxColour(70, 140, 200),
                          wxEAST);
    dc.SetPen(wxPen(*wxWHITE, 2));
    dc.SetBrush(wxBrush(wxColour(255, 255, 255, 40)));
    dc.DrawRectangle(20, 40, 60, 34);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(32, 14, 36, 24);
    dc.SetPen(wxPen(wxColour(22, 64, 120), 2));
    dc.DrawLine(32, 14, 50, 28);
    dc.DrawLine(68, 14, 50, 28);
    dc.SetTextForeground(*wxWHITE);
    dc.SetFont(wxFont(wxFontInfo(20).Family(wxFONTFAMILY_SWISS).Bold()));
    dc.DrawText("Quenda Tessaloom", 100, 18);
    dc.SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_SWISS)));
    dc.DrawText("PST mailbox recovery", 102, 52);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

}  // namespace

std::u16string LinkFailureText(const std::string& url) {
    constexpr std::string_view kMail = "mailto:";
    if (url.starts_with(kMail)) {
        return u"The mail program could not be opened for:\n" + Utf8ToUtf16(url.substr(kMail.size())) +
               u"\n\nPlease write to this address from your mail program.";
    }
    return u"The web page could not be opened:\n" + Utf8ToUtf16(url) +
           u"\n\nPlease open this address in a web browser.";
}

CKorvidAboutDlg::CKorvidAboutDlg(wxWindow* parent, const ProductLinks& links)
    : wxDialog(parent, wxID_ANY, "Quenda Tessaloom", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX) {
    // Arial, 15 pixels high, semi-bold: the product name and the notice.
    wxFont nameFont(wxFontInfo(wxSize(0, 15)).FaceName("Arial").Family(wxFONTFAMILY_SWISS)
                        .Weight(600));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    wxSize dlg = ConvertDialogToPixels(wxSize(263, 52));
    wxImage banner = DrawBanner().ConvertToImage().Scale(dlg.x, dlg.y, wxIMAGE_QUALITY_HIGH);
    auto* picture = new wxStaticBitmap(this, wxID_ANY, wxBitmap(banner));
    sizer->Add(picture, 0, wxEXPAND);

    auto* name = new wxStaticText(this, 1027, "Quenda Tessaloom");
    name->SetFont(nameFont);
    sizer->Add(name, 0, wxALIGN_CENTER | wxTOP, ConvertDialogToPixels(wxSize(0, 12)).y);
    m_pVersion = new wxStaticText(this, wxID_ANY, wxString("Version ") + kProductVersion);
    sizer->Add(m_pVersion, 0, wxALIGN_CENTER | wxTOP, 2);

    m_pSite = new wxHyperlinkCtrl(this, 1002, links.webSite, links.webSite);
    m_pSite->SetToolTip("Company website");
    m_pSupport = new wxHyperlinkCtrl(this, 1003, links.supportEmail,
                                     "mailto:" + links.supportEmail);
    m_pSupport->SetToolTip("Support email address");
    m_pSales = new wxHyperlinkCtrl(this, 1010, links.salesEmail, "mailto:" + links.salesEmail);
    m_pSales->SetToolTip("Sales email address");
    for (wxHyperlinkCtrl* link : {m_pSite, m_pSupport, m_pSales}) {
        sizer->Add(link, 0, wxALIGN_CENTER | wxTOP, 2);
        // Links open through the shell interface, never directly; a box
        // names the address when the desktop cannot open it.
        link->Bind(wxEVT_HYPERLINK, [](wxHyperlinkEvent& event) {
            const std::string url = event.GetURL().utf8_string();
            Prompts().OpenUrl(url, [text = LinkFailureText(url)] { Notify(text); });
        });
    }

    auto* notice = new wxStaticText(this, 1026, wxString(Utf16ToUtf8(kAboutNotice).c_str(),
                                                         wxConvUTF8));
    notice->SetFont(nameFont);
    sizer->Add(notice, 0, wxALIGN_CENTER | wxTOP | wxLEFT | wxRIGHT, 10);
    auto* line = new wxStaticText(this, wxID_ANY, wxString('_', 60));
    sizer->Add(line, 0, wxALIGN_CENTER | wxBOTTOM, 4);
    auto* ok = new wxButton(this, wxID_OK, "OK");
    sizer->Add(ok, 0, wxALIGN_CENTER | wxBOTTOM, 8);
    SetSizerAndFit(sizer);
    SetMinSize(ConvertDialogToPixels(wxSize(263, 166)));
    Fit();
    FitToWorkArea(this);

    // Enter and Escape never end the box: only OK and the close box do.
    SetEscapeId(wxID_NONE);
    Bind(wxEVT_CHAR_HOOK, &CKorvidAboutDlg::OnCharHook, this);
    BindDrag(this);
    for (wxWindow* child : {static_cast<wxWindow*>(picture), static_cast<wxWindow*>(name),
                            static_cast<wxWindow*>(m_pVersion), static_cast<wxWindow*>(notice), static_cast<wxWindow*>(line)}) {
        BindDrag(child);
    }
}

void CKorvidAboutDlg::OnCharHook(wxKeyEvent& event) {
    int key = event.GetKeyCode();
    if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_ESCAPE) return;
    event.Skip();
}

void CKorvidAboutDlg::BindDrag(wxWindow* window) {
    window->Bind(wxEVT_LEFT_DOWN, &CKorvidAboutDlg::OnLeftDown, this);
    window->Bind(wxEVT_MOTION, &CKorvidAboutDlg::OnMotion, this);
    window->Bind(wxEVT_LEFT_UP, &CKorvidAboutDlg::OnLeftUp, this);
    window->Bind(wxEVT_MOUSE_CAPTURE_LOST, &CKorvidAboutDlg::OnCaptureLost, this);
}

void CKorvidAboutDlg::OnLeftDown(wxMouseEvent& event) {
    auto* source = static_cast<wxWindow*>(event.GetEventObject());
    wxPoint screen = source->ClientToScreen(event.GetPosition());
    m_dragOffset = screen - GetPosition();
    m_bDragging = true;
    if (!HasCapture()) CaptureMouse();
}

void CKorvidAboutDlg::OnMotion(wxMouseEvent& event) {
    if (!m_bDragging || !event.LeftIsDown()) return;
    auto* source = static_cast<wxWindow*>(event.GetEventObject());
    wxPoint screen = source->ClientToScreen(event.GetPosition());
    Move(screen - m_dragOffset);
}

void CKorvidAboutDlg::OnLeftUp(wxMouseEvent&) {
    m_bDragging = false;
    if (HasCapture()) ReleaseMouse();
}

void CKorvidAboutDlg::OnCaptureLost(wxMouseCaptureLostEvent&) { m_bDragging = false; }

std::string HelpPageLocation(const ProductLinks& links) {
    if (!links.helpPage.empty()) return links.helpPage;
    // Installed beside the executable's resources; the source tree's copy when
    // run from the build folder.
    wxFileName beside(wxStandardPaths::Get().GetExecutablePath());
    beside.SetFullName("help.html");
    std::string path = beside.GetFullPath().utf8_string();
    if (!wxFileName::FileExists(beside.GetFullPath())) {
        path = std::string(QT_APP_RESOURCE_DIR) + "/help.html";
    }
    return "file://" + path;
}

}  // namespace qt
