// The two docking panes of the main frame: "Folder List" with the folder
// tree on the left, and the output pane at the bottom with its tabs "Log
// Window" (the log list) and "File Viewer" (the preview viewer).
#pragma once

#include "app/ui/xhtml_tree.h"

#include <wx/aui/auibook.h>
#include <wx/aui/framemanager.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/treectrl.h>

#include <vector>

namespace qt {

class CKorvidStaticViewer;

// The log list: a virtual list with one 1500-pixel column and no header;
// each log line is one row, appended at the end. The keyboard lands on the
// last line, selected and in view (unless the selected line is in view),
// and a selected last line moves on to each new line. A selected line other
// than the last stays where it is while lines arrive.
class CKorvidListCtrl : public wxListCtrl {
public:
    explicit CKorvidListCtrl(wxWindow* parent, wxWindowID id = wxID_ANY);
    // Appends a row; an empty line adds nothing. The view follows the new
    // line while the last line is selected, or while the last row is in view
    // and no selected line is; otherwise it keeps its place.
    void AppendLog(const wxString& line);
    // Scrolls the last line into view, unless a selected line other than the
    // last is in view: the reader's line stays where it is.
    void ShowLastLine();
    void RemoveAll();
    const std::vector<wxString>& Lines() const { return m_lines; }
    // The keyboard is in the list: the log's frame is drawn in the
    // selection colour.
    bool HasKeyboard() const { return m_bKeyboard; }

protected:
    wxString OnGetItemText(long item, long column) const override;

private:
    void OnFocus(wxFocusEvent& event);
    // Selects the line and puts the keyboard's place on it; scrolls it into
    // view when scroll is set.
    void SelectLine(long line, bool scroll = true);
    bool IsLineSelected(long line) const { return GetItemState(line, wxLIST_STATE_SELECTED) != 0; }
    // The selected line among those in view, or -1. Only the lines in view
    // are looked at: a log of many lines costs no more.
    long SelectedLineInView() const;

    std::vector<wxString> m_lines;
    bool m_bKeyboard = false;
};

// "Folder List": the folder tree with a one-pixel frame around it.
class CFileView : public wxPanel {
public:
    explicit CFileView(wxWindow* parent);
    CXHtmlTree* GetTree() const { return m_pFolderTree; }

private:
    // Makes the folder tree (with the folder images) as a child of parent.
    CXHtmlTree* CreateFolderTree(wxWindow* parent);
    void AdjustLayout();
    void OnPaint(wxPaintEvent& event);

    CXHtmlTree* m_pFolderTree = nullptr;
};

// The frame's docking manager. It keeps the output pane's top edge at half
// the window's height until the user drags the pane's edge towards the grid;
// from then on the pane keeps the dragged share of the dock host through
// every resize.
class CDockManager : public wxAuiManager {
public:
    CDockManager();
    // Sizes the docked bottom pane that holds window from now on (after the
    // pane was added and the docks were laid out once).
    void KeepOutputPaneSize(wxWindow* window);
    // The size of the dock that holds the pane (its height for a bottom
    // dock), or -1 before the docks were laid out.
    int GetDockSize(const wxAuiPaneInfo& pane);
    // The user's share of the dock host, or -1 while the pane keeps to half
    // the window.
    double GetOutputShare() const { return m_dUserShare; }

private:
    wxAuiDockInfo* FindDock(const wxAuiPaneInfo& pane);
    // The output pane's height for the host's size; true when it changed.
    bool FitOutputPane();
    void OnHostSize(wxSizeEvent& event);
    void OnMouseUp(wxMouseEvent& event);

    wxWindow* m_pOutput = nullptr;
    double m_dUserShare = -1;
    int m_nAppliedSize = -1;
};

// The output pane: the tab window with "Log Window" and "File Viewer".
class COutputWnd : public wxPanel {
public:
    explicit COutputWnd(wxWindow* parent);
    wxAuiNotebook* GetTabs() const { return m_pTabs; }
    // Brings a tab forward (0 "Log Window", 1 "File Viewer"). The keyboard
    // focus stays where it was: the tab window would take it from the
    // folder tree or the grid the user is working in. A tab already in
    // front is left as it is.
    void SelectTab(std::size_t tab);
    CKorvidListCtrl* GetLogList() const { return m_pLogList; }
    CKorvidStaticViewer* GetViewer() const { return m_pViewer; }
    // The control the keyboard goes to in the tab in front: the log list,
    // or the preview's (see CKorvidStaticViewer::GetKeyboardTarget).
    wxWindow* GetKeyboardTarget() const;

private:
    // The control the keyboard goes to in a page of the tab window.
    wxWindow* KeyboardTargetOf(wxWindow* page) const;
    // The tab strip shows no sign of the keyboard: the keyboard that lands
    // on it goes on to the page in front of that strip.
    void OnChildFocus(wxChildFocusEvent& event);
    // Makes the preview viewer as a child of parent (the tab window).
    CKorvidStaticViewer* CreateViewer(wxWindow* parent);

    wxAuiNotebook* m_pTabs = nullptr;
    wxWindow* m_pLogPage = nullptr;  // the log list in its frame
    CKorvidListCtrl* m_pLogList = nullptr;
    CKorvidStaticViewer* m_pViewer = nullptr;
};

}  // namespace qt
