#include "app/ui/static_viewer.h"

#include <fcntl.h>
#include <unistd.h>

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/listctrl.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <initializer_list>
#include <vector>
#include <iterator>

#include "app/ui/korvid_tools_web_browser.h"
#include "app/ui/use_sh_get_file_info.h"
#include "app/ui/text_convert.h"
#include "platform/text.h"
#include "platform/workfolder.h"

namespace qt {

namespace {

// Preview files are small; anything larger is not a page we wrote.
constexpr std::streamsize kMaxPageFileBytes = 64 * 1024 * 1024;


// Header lines and list cells show one line of text.
wxString OneLine(wxString s) {
    for (auto it = s.begin(); it != s.end(); ++it)
        if (*it == '\r' || *it == '\n' || *it == '\t') *it = ' ';
    return s;
}

// Whether a body shows anything: a body of blanks and line ends gets no pane.
template <class Text>
bool HasVisibleText(const Text& text) {
    for (auto c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v' && c != 0xA0) return true;
    return false;
}

wxColour ToColour(ViewerColour c) { return wxColour(c.red, c.green, c.blue); }

wxTextAttrAlignment ToAlignment(RtfAlignment a) {
    switch (a) {
        case RtfAlignment::Centre: return wxTEXT_ALIGNMENT_CENTRE;
        case RtfAlignment::Right: return wxTEXT_ALIGNMENT_RIGHT;
        case RtfAlignment::Justify: return wxTEXT_ALIGNMENT_JUSTIFIED;
        case RtfAlignment::Left: break;
    }
    return wxTEXT_ALIGNMENT_LEFT;
}

wxRichTextAttr ToAttr(const RtfCharFormat& f) {
    wxRichTextAttr attr;
    attr.SetFontWeight(f.bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
    attr.SetFontStyle(f.italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
    attr.SetFontUnderlined(f.underline);
    attr.SetTextEffectFlags(wxTEXT_ATTR_EFFECT_STRIKETHROUGH);
    attr.SetTextEffects(f.strike ? wxTEXT_ATTR_EFFECT_STRIKETHROUGH : 0);
    attr.SetFontPointSize(std::max(1, (f.halfPoints + 1) / 2));
    if (f.hasColour) attr.SetTextColour(wxColour(f.colour.red, f.colour.green, f.colour.blue));
    if (!f.fontName.empty()) attr.SetFontFaceName(ToWx(f.fontName));
    return attr;
}

// Writes text into the control, each '\n' as a new paragraph of it, within a
// budget of characters; false once the budget is spent. A line break inside
// a paragraph (\line) is a paragraph of the control too: wxRichTextCtrl lays a
// line-break character out only when it lies in the text object the line
// starts in, so one after a change of style ("To:" bold, the address plain)
// would show as nothing until the line wraps.
bool WriteLimited(wxRichTextCtrl& ctrl, std::u16string_view text, std::size_t& budget) {
    bool whole = text.size() <= budget;
    if (!whole) text = text.substr(0, budget);
    budget -= text.size();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find(u'\n', start);
        std::u16string_view piece = text.substr(start, nl == std::u16string_view::npos ? text.npos : nl - start);
        if (!piece.empty()) ctrl.WriteText(ToWx(std::u16string(piece)));
        if (nl == std::u16string_view::npos) break;
        ctrl.Newline();
        start = nl + 1;
    }
    return whole;
}

}  // namespace

void FillRichTextCtrl(wxRichTextCtrl& ctrl, const RtfDocument& doc, std::size_t maxUnits) {
    ctrl.Freeze();
    ctrl.Clear();
    ctrl.BeginSuppressUndo();
    std::size_t budget = maxUnits;
    bool whole = true;
    if (doc.kind != RtfBodyKind::Styled) {
        whole = WriteLimited(ctrl, doc.PlainText(), budget);
    } else {
        struct Aligned {
            long from, to;
            RtfAlignment alignment;
        };
        std::vector<Aligned> aligned;
        for (std::size_t i = 0; i < doc.paragraphs.size() && whole; ++i) {
            if (i) ctrl.Newline();
            const RtfParagraph& p = doc.paragraphs[i];
            long from = ctrl.GetLastPosition();
            for (const RtfRun& run : p.runs) {
                ctrl.BeginStyle(ToAttr(run.format));
                whole = WriteLimited(ctrl, run.text, budget);
                ctrl.EndStyle();
                if (!whole) break;
            }
            if (p.alignment != RtfAlignment::Left)
                aligned.push_back({from, ctrl.GetLastPosition(), p.alignment});
        }
        for (const Aligned& a : aligned) {
            wxRichTextAttr attr;
            attr.SetAlignment(ToAlignment(a.alignment));
            ctrl.SetStyleEx(wxRichTextRange(a.from, std::max(a.from, a.to)), attr,
                            wxRICHTEXT_SETSTYLE_PARAGRAPHS_ONLY);
        }
    }
    if (!whole) ctrl.WriteText(wxString::FromUTF8("\xE2\x80\xA6"));
    ctrl.EndSuppressUndo();
    ctrl.SetInsertionPoint(0);
    ctrl.ShowPosition(0);
    ctrl.Thaw();
}

CKorvidStaticViewer::CKorvidStaticViewer(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxFULL_REPAINT_ON_RESIZE,
              "Preview") {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    const wxFont message = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    m_fontBold = message;
    m_fontBold.SetWeight(wxFONTWEIGHT_BOLD);
    m_fontNormal = message;
    m_fontNormal.SetWeight(wxFONTWEIGHT_NORMAL);

    m_listAttachments = new wxListCtrl(this, ID_ATTACHMENTS, wxDefaultPosition, wxDefaultSize,
                                       wxLC_LIST | wxBORDER_NONE);
    // The shared icon list is used, never owned.
    m_listAttachments->SetImageList(CUseShGetFileInfo::GetSystemImageList(true), wxIMAGE_LIST_SMALL);

    m_listDetails = new wxListCtrl(this, ID_DETAILS, wxDefaultPosition, wxDefaultSize,
                                   wxLC_REPORT | wxLC_HRULES | wxLC_VRULES);
    m_listDetails->AppendColumn("Name", wxLIST_FORMAT_LEFT, 200);
    m_listDetails->AppendColumn("Value", wxLIST_FORMAT_LEFT, 200);
    m_listDetails->Hide();

    m_richEdit = new wxRichTextCtrl(this, ID_RICH_EDIT, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxRE_MULTILINE | wxRE_READONLY | wxVSCROLL | wxHSCROLL);
    m_richEdit->Hide();
    m_richHtml = new CKorvidToolsWebBrowser(this, wxID_ANY, false);
    m_richHtml->Hide();

    // The text wraps at the edit's width.
    m_editText = new wxTextCtrl(this, ID_TEXT_EDIT, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxBORDER_SIMPLE);
    m_editText->Hide();

    m_browser = new CKorvidToolsWebBrowser(this, ID_BROWSER);

    // Until the first reset the browser covers the pane.
    m_listAttachments->Hide();
    m_bBrowserOnly = true;

    Bind(wxEVT_PAINT, &CKorvidStaticViewer::OnPaint, this);
    Bind(wxEVT_SIZE, &CKorvidStaticViewer::OnSize, this);
    Bind(wxEVT_CONTEXT_MENU, &CKorvidStaticViewer::OnContextMenu, this);
    // The frame shows whether the keyboard is in the preview; a control's
    // loss of the keyboard reaches no parent, so it is looked at on idle.
    Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
        e.Skip();
        bool inside = false;
        for (const wxWindow* w = FindFocus(); w && !inside; w = w->GetParent()) inside = w == this;
        if (inside == m_bKeyboardInside) return;
        m_bKeyboardInside = inside;
        Refresh(false);
    });
    LayoutControls();
}

wxWindow* CKorvidStaticViewer::GetKeyboardTarget() const {
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_browser, m_editText, m_richEdit, m_richHtml, m_listDetails,
                                                       m_listAttachments})
        if (w && w->IsShown()) return w;
    return nullptr;
}

CKorvidStaticViewer::~CKorvidStaticViewer() = default;

void CKorvidStaticViewer::ResetView() {
    m_bBrowserOnly = false;
    m_strSubject.clear();
    m_strFrom.clear();
    m_strTo.clear();
    m_strAttachments.clear();
    m_strDate.clear();
    m_listAttachments->Show();
    m_listAttachments->DeleteAllItems();
    m_listDetails->DeleteAllItems();
    m_richEdit->Clear();
    m_bRtfAsHtml = false;
    m_bHasRtf = false;
    m_editText->Clear();
    m_bHasText = false;
    m_listDetails->Hide();
    ShowRtfSlot(false);
    m_editText->Hide();
    m_body = ViewerBody::None;
    // The browser moves below the header at once, not at the next resize.
    LayoutControls();
    Refresh();
}

void CKorvidStaticViewer::ShowBrowser(bool showBrowser, bool showBodies) {
    m_browser->Show(showBrowser);
    m_editText->Show(showBodies);
    ShowRtfSlot(showBodies);
    m_listDetails->Show(showBodies);
    LayoutControls();
}

void CKorvidStaticViewer::ShowBody(ViewerBody body) {
    m_body = body;
    ApplyBody();
}

void CKorvidStaticViewer::ApplyBody() {
    const bool text = m_body == ViewerBody::TextAndRtf && (m_bHasText || !m_bHasRtf);
    const bool rtf = (m_body == ViewerBody::TextAndRtf || m_body == ViewerBody::DetailsAndRtf) && m_bHasRtf;
    m_browser->Show(m_body == ViewerBody::Browser || m_body == ViewerBody::None);
    m_editText->Show(text);
    ShowRtfSlot(rtf);
    m_listDetails->Show(m_body == ViewerBody::DetailsAndRtf);
    LayoutControls();
}

void CKorvidStaticViewer::ShowRtfSlot(bool show) {
    m_bRtfSlotShown = show;
    m_richEdit->Show(show && !m_bRtfAsHtml);
    m_richHtml->Show(show && m_bRtfAsHtml);
}

void CKorvidStaticViewer::NavigateTo(const wxString& path) {
    std::string bytes;
    // A preview file in the work folder is opened through the folder's
    // descriptor, never by its path.
    const int fd = OpenWorkFile(static_cast<const char*>(path.fn_str()), O_RDONLY, 0);
    // Read in chunks up to the cap: a buffer of the cap's size would be
    // zeroed (tens of milliseconds) for every page, however small.
    std::vector<char> chunk(64 * 1024);
    while (fd >= 0 && static_cast<std::streamsize>(bytes.size()) < kMaxPageFileBytes) {
        const std::size_t want = std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(kMaxPageFileBytes) - bytes.size());
        const ssize_t n = ::read(fd, chunk.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    if (fd >= 0) ::close(fd);
    PreviewDocument doc;
    doc.html = HtmlBytesToUtf8(bytes);
    m_browser->ShowDocument(std::move(doc));
}

void CKorvidStaticViewer::ShowHtmlDocument(const PreviewDocument& doc) { m_browser->ShowDocument(doc); }

void CKorvidStaticViewer::SetHeaderTexts(const wxString& subject, const wxString& from, const wxString& to,
                                         const wxString& date) {
    m_strSubject = OneLine(subject);
    m_strFrom = OneLine(from);
    m_strTo = OneLine(to);
    m_strDate = OneLine(date);
    LayoutControls();  // the date's width sets the recipients' column
    Refresh();
}

void CKorvidStaticViewer::SetAttachments(const std::vector<wxString>& names) {
    m_listAttachments->DeleteAllItems();
    for (const wxString& name : names) {
        if (name.empty() || name.CmpNoCase("rtf-body.rtf") == 0) continue;
        m_listAttachments->InsertItem(m_listAttachments->GetItemCount(), OneLine(name),
                                      CUseShGetFileInfo::GetIconIndex(name, true));
    }
    // The label goes with the entries shown: the RTF body's own entry and a
    // nameless one make none.
    m_strAttachments = m_listAttachments->GetItemCount() > 0 ? wxString("Attachments: ") : wxString();
    LayoutControls();  // the header has the attachments line only with attachments
    Refresh();
}

void CKorvidStaticViewer::SetDetails(const std::vector<std::pair<wxString, wxString>>& rows) {
    m_listDetails->Freeze();
    m_listDetails->DeleteAllItems();
    for (const auto& [name, value] : rows) {
        long row = m_listDetails->InsertItem(m_listDetails->GetItemCount(), OneLine(name));
        m_listDetails->SetItem(row, 1, OneLine(value));
    }
    m_listDetails->Thaw();
    if (m_listDetails->GetItemCount() > 0) m_listDetails->EnsureVisible(0);
}

void CKorvidStaticViewer::SetPlainText(const wxString& text) {
    wxString t = text;
    t.Replace("\r\n", "\n");
    t.Replace("\r", "\n");
    m_editText->ChangeValue(t);
    m_editText->ShowPosition(0);
    m_bHasText = HasVisibleText(t);
    if (m_body != ViewerBody::None) ApplyBody();
}

void CKorvidStaticViewer::SetRtfBody(std::string_view rtf) {
    m_bRtfAsHtml = false;
    m_bHasRtf = false;
    if (rtf.empty()) {
        m_richEdit->Clear();
    } else {
        RtfDocument doc = ReadRtf(rtf);
        m_bHasRtf = HasVisibleText(doc.PlainText());
        if (doc.kind == RtfBodyKind::Html) {
            m_bRtfAsHtml = true;
            m_richEdit->Clear();
            m_richHtml->ShowHtml(Utf16ToUtf8(doc.html));
        } else {
            FillRichTextCtrl(*m_richEdit, doc);
        }
    }
    if (m_body != ViewerBody::None) ApplyBody();
    else ShowRtfSlot(m_bRtfSlotShown);
}

void CKorvidStaticViewer::OnSize(wxSizeEvent& event) {
    LayoutControls();
    Refresh();
    event.Skip();
}

ViewerHeader CKorvidStaticViewer::ComputeHeader() const {
    ViewerHeaderMetrics m;
    int w = 0, h = 0;
    GetTextExtent("Ag", &w, &h, nullptr, nullptr, &m_fontBold);
    m.lineHeight = h;
    GetTextExtent("Ag", &w, &h, nullptr, nullptr, &m_fontNormal);
    m.lineHeight = std::max(m.lineHeight, h);
    if (!m_strDate.empty()) GetTextExtent(m_strDate, &m.dateWidth, &h, nullptr, nullptr, &m_fontNormal);
    if (!m_strAttachments.empty())
        GetTextExtent(m_strAttachments, &m.attachmentsLabelWidth, &h, nullptr, nullptr, &m_fontNormal);
    return ComputeViewerHeader(GetClientSize().x, m, !m_strAttachments.empty());
}

void CKorvidStaticViewer::LayoutControls() {
    const wxSize size = GetClientSize();
    ViewerBodies bodies;
    bodies.text = m_editText->IsShown();
    bodies.rtf = m_bRtfSlotShown;
    bodies.details = m_listDetails->IsShown();
    bodies.browser = m_browser->IsShown() && !bodies.text && !bodies.rtf && !bodies.details;
    const ViewerLayout l = ComputeViewerLayout(size.x, size.y, m_bBrowserOnly, ComputeHeader(), bodies);
    // Only a control whose place changed is moved: the web views lay their
    // page out anew at every move.
    auto place = [](wxWindow* w, const ViewerRect& r) {
        const wxRect rect(r.left, r.top, std::max(0, r.Width()), std::max(0, r.Height()));
        if (!w || w->GetRect() == rect) return false;
        w->SetSize(rect);
        return true;
    };
    // The icon list is shown on the header's attachments line, which only
    // an item with attachments has.
    m_listAttachments->Show(l.attachments.Width() > 0 && l.attachments.Height() > 0);
    place(m_listAttachments, l.attachments);
    if (place(m_browser, l.browser)) m_browser->Refresh();
    place(m_richEdit, l.richEdit);
    place(m_richHtml, l.richEdit);
    place(m_editText, l.textEdit);
    place(m_listDetails, l.details);
    // The values take the list's width beside the names.
    const int listWidth = m_listDetails->GetClientSize().x;
    if (listWidth > 0) {
        const int names = std::min(200, listWidth / 3);
        m_listDetails->SetColumnWidth(0, names);
        m_listDetails->SetColumnWidth(1, std::max(names, listWidth - names));
    }
}

void CKorvidStaticViewer::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    dc.SetBackground(wxBrush(window));
    dc.Clear();

    const ViewerHeader header = ComputeHeader();
    const ViewerRect& h = header.box;
    if (h.Width() > 0) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(window));
        dc.DrawRectangle(h.left, h.top, h.Width(), h.Height());
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT)));
        dc.DrawLine(h.left, h.top, h.right - 1, h.top);
        dc.DrawLine(h.left, h.top, h.left, h.bottom - 1);
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
        dc.DrawLine(h.left, h.bottom - 1, h.right, h.bottom - 1);
        dc.DrawLine(h.right - 1, h.top, h.right - 1, h.bottom);
        if (m_bShowHeader) {
            wxDCClipper clip(dc, wxRect(h.left, h.top, h.Width(), h.Height()));
            dc.SetBackgroundMode(wxTRANSPARENT);
            dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
            // Each text in its own column, cut at its end when wider.
            auto draw = [&dc](const wxString& text, const ViewerHeaderText& at) {
                if (text.empty() || at.maxWidth <= 0) return;
                dc.DrawText(wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, at.maxWidth), at.x, at.y);
            };
            dc.SetFont(m_fontBold);
            draw(m_strSubject, header.subject);
            draw(m_strFrom, header.from);
            dc.SetFont(m_fontNormal);
            draw(m_strTo, header.to);
            draw(m_strDate, header.date);
            draw(m_strAttachments, header.attachmentsLabel);
        }
    }

    dc.SetPen(*wxTRANSPARENT_PEN);
    // With the keyboard in the preview the frame takes the selection colour.
    ViewerColour outerColour = kFrameOuterColour, innerColour = kFrameInnerColour;
    if (m_bKeyboardInside) {
        const wxColour mark = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
        const wxColour light = mark.ChangeLightness(150);
        outerColour = {light.Red(), light.Green(), light.Blue()};
        innerColour = {mark.Red(), mark.Green(), mark.Blue()};
    }
    for (const GradientLine& line :
         GradientFrameLines({0, 0, size.x, size.y}, kFrameWidth, outerColour, innerColour)) {
        if (line.length <= 0) continue;
        dc.SetBrush(wxBrush(ToColour(line.colour)));
        if (line.vertical) dc.DrawRectangle(line.x, line.y, 1, line.length);
        else dc.DrawRectangle(line.x, line.y, line.length, 1);
    }
    const ViewerRect inner = GradientFrameInnerBorder({0, 0, size.x, size.y}, kFrameWidth);
    if (inner.Width() > 0 && inner.Height() > 0) {
        dc.SetPen(*wxBLACK_PEN);
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(inner.left, inner.top, inner.Width(), inner.Height());
    }
}

}  // namespace qt
