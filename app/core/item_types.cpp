#include "app/core/item_types.h"

#include <iterator>

namespace qt {
namespace {

struct TypeEntry {
    std::u16string_view messageClass;
    int image;
};

// The item grid's type table in its order, without "IPM.Task".
constexpr TypeEntry kTypes[] = {
    {u"IPM.TaskRequest.Update", 1},
    {u"IPM.TaskRequest", 2},
    {u"IPM.TaskRequest.Decline", 3},
    {u"IPM.TaskRequest.Accept", 4},
    {u"IPM.TaskRequest.*", 5},
    {u"IPM.Activity", 8},
    {u"IPM.Contact", 10},
    {u"IPM.Schedule.Meeting", 11},
    {u"IPM.Schedule.Meeting.Notification", 12},
    {u"IPM.Schedule.Meeting.Resp.*", 13},
    {u"IPM.Schedule.Meeting.Resp.Tent", 14},
    {u"IPM.Schedule.Meeting.Resp.Pos", 15},
    {u"IPM.Schedule.Meeting.Resp.Neg", 16},
    {u"IPM.Schedule.Meeting.Request", 17},
    {u"IPM.Schedule.Meeting.Canceled", 18},
    {u"IPM.Schedule.Meeting.*", 19},
    {u"IPM.Appointment", 20},
    {u"IPM.StickyNote", 7},
    {u"IPM.DistList", 9},
    {u"IPM.Note.my custem email", 22},
    {u"IPM.Sharing.*", 23},
    {u"IPM.Sharing", 24},
    {u"IPM.Document", 25},
    {u"IPM.OLE.Class", 26},
    {u"IPM.Outlook.Recall", 27},
    {u"IPM.Remote", 28},
    {u"IPM.Resend", 29},
    {u"IPM.Note.SMIME.MultipartSigned", 30},
    {u"IPM.Note.SMIME", 31},
    {u"IPM.Note.Mobile.MMS", 32},
    {u"IPM.Note.Mobile.SMS", 33},
    {u"IPM.Note.Microsoft.Fax", 34},
    {u"IPM.Note.Microsoft.Voicemail", 35},
    {u"IPM.Note", 38},
    {u"", 38},
    {u"IPM.Note.Secure.Sign", 39},
    {u"IPM.Note.Secure", 40},
    {u"IPM.Report", 41},
    {u"IPM.Note.Rules.ReplyTemplate.Microsoft", 42},
    {u"IPM.Recall.Report", 43},
    {u"IPM.Note.Rules.Oof.Template.Microsoft", 44},
    {u"IPM.Note.IMC.Notification", 45},
    {u"IPM", 46},
    {u"IPM.Post", 47},
    {u"REPORT.IPM.*", 48},
    {u"IPM.Post.Rss", 49},
};

char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

}  // namespace

int SearchResultTypeImage(std::u16string_view messageClass) {
    int image = kSearchDefaultTypeImage;
    for (const TypeEntry& e : kTypes) {
        if (EqualNoCase(e.messageClass, messageClass)) image = e.image;
    }
    return image;
}

int SearchResultImportanceImage(std::u16string_view importance) {
    if (EqualNoCase(importance, u"High")) return kSearchHighImportanceImage;
    if (EqualNoCase(importance, u"Normal")) return kSearchNormalImportanceImage;
    return kSearchNoImage;
}

}  // namespace qt
