// The About box: our banner, the product name and version, three links, a
// notice and OK.
// It ends only through OK or its close box, and drags from anywhere inside.
#pragma once

#include <wx/dialog.h>

#include <string>

#include "app/core/product_info.h"

class wxHyperlinkCtrl;
class wxStaticText;

namespace qt {

class CKorvidAboutDlg : public wxDialog {
public:
    CKorvidAboutDlg(wxWindow* parent, const ProductLinks& links);

    wxHyperlinkCtrl* SiteLink() const { return m_pSite; }
    wxHyperlinkCtrl* SupportLink() const { return m_pSupport; }
    wxHyperlinkCtrl* SalesLink() const { return m_pSales; }
    wxStaticText* VersionText() const { return m_pVersion; }

private:
    void OnCharHook(wxKeyEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void BindDrag(wxWindow* window);

    wxHyperlinkCtrl* m_pSite = nullptr;
    wxHyperlinkCtrl* m_pSupport = nullptr;
    wxHyperlinkCtrl* m_pSales = nullptr;
    wxStaticText* m_pVersion = nullptr;  // "Version " and the build's version
    wxPoint m_dragOffset;
    bool m_bDragging = false;
};

// The box a link's address gets when the desktop cannot open it: the web
// page, or the mail program for a "mailto:" address (named without it).
std::u16string LinkFailureText(const std::string& url);

// The help page to open: the configured address, else the help.html installed
// beside the program's resources.
std::string HelpPageLocation(const ProductLinks& links);

}  // namespace qt
