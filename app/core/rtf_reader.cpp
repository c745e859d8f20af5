/*
 * Parses RTF bytes into an RtfDocument in one pass. Reader walks the input character by character
 * and keeps a stack of GroupState, copied on each '{' and popped on '}', so format and destination
 * changes end with their group. Text bytes gather in a pending buffer that Flush decodes with the
 * current font's code page; every token that is not text flushes first, so text keeps its order.
 * Output takes one of three forms by the document's kind: styled paragraphs of runs, encapsulated
 * HTML or plain text, and \fromhtml or \fromtext switch the kind only before any visible text.
 * Limits on group depth, output units and paragraphs mark the document damaged.
 */
#include "app/core/rtf_reader.h"

#include <algorithm>
#include <climits>
#include <map>

#include "platform/text.h"

namespace qt {

namespace {

// Where the text of the current group goes.
enum class Dest { Document, Skip, FontTable, ColourTable, HtmlTag };

// Copied onto a new stack entry at each '{', so every field below reverts at the matching '}'.
struct GroupState {
    Dest dest = Dest::Document;
    RtfCharFormat format;
    int font = -1;  // -1: the default font (\deffN)
    int uc = 1;     // fallback characters skipped after \uN
    // Text under \htmlrtf is left out of Html and Text bodies; a Styled body ignores this flag.
    bool htmlrtf = false;
    // Set by \v; only a Styled body drops hidden text and hidden paragraph breaks.
    bool hidden = false;
    RtfAlignment alignment = RtfAlignment::Left;
};

// The name's raw bytes gather until CommitFontName decodes them once, with the entry's code page
// or else the document's; named then blocks any further bytes.
struct FontEntry {
    std::string nameBytes;
    std::u16string name;
    unsigned codePage = 0;
    bool named = false;
};

// defined stays false for an entry with no \red, \green or \blue word, such as an empty first
// entry; \cf to it clears the colour.
struct ColourEntry {
    bool defined = false;
    RtfColour colour;
};

// Longer control words are read whole but matched on their first 32 letters only.
constexpr std::size_t kMaxControlWordLength = 32;
// Digits past the tenth are read but not added, so the long long cannot overflow before it is
// capped at INT_MAX.
constexpr int kMaxParamDigits = 10;

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// -1 marks a character that is not a hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Destinations whose content is never shown.
bool IsSkippedDestination(std::string_view w) {
    static constexpr std::string_view kNames[] = {
        "stylesheet", "info", "pict", "header", "headerl", "headerr", "headerf",
        "footer", "footerl", "footerr", "footerf", "footnote", "fldinst",
        "listtable", "listoverridetable", "rsidtbl", "revtbl", "filetbl",
        "xmlnstbl", "themedata", "colorschememapping", "datastore",
        "latentstyles", "generator", "pgdsctbl", "objdata", "objclass",
        "nonshppict", "pn", "pntxta", "pntxtb", "template", "docvar", "xe", "tc",
        "txe", "annotation", "atnid", "atnauthor", "private", "mmathPr",
        "bkmkstart", "bkmkend", "userprops", "shpinst", "blipuid", "fchars",
        "lchars", "keycode", "ftnsep", "ftnsepc", "ftncn", "aftnsep",
        "aftnsepc", "aftncn", "panose", "falt", "leveltext", "levelnumbers",
        "mhtmltag", "htmltag", "htmlbase"};
    return std::find(std::begin(kNames), std::end(kNames), w) != std::end(kNames);
}

bool IsUnderlineWord(std::string_view w) {
    static constexpr std::string_view kNames[] = {
        "ul", "ulw", "uld", "uldb", "ulth", "uldash", "uldashd", "uldashdd",
        "ulwave", "ulhwave", "ululdbwave", "ulthd", "ulthdash", "ulldash",
        "ulthldash", "ulthdashd", "ulthdashdd"};
    return std::find(std::begin(kNames), std::end(kNames), w) != std::end(kNames);
}

// Replaces unpaired surrogates by U+FFFD and drops NUL characters.
void Sanitise(std::u16string& s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c == 0) continue;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate is kept only with the low surrogate that follows it; e.g. D800 then
            // 'A' gives FFFD then 'A'.
            if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                out.push_back(c);
                out.push_back(s[++i]);
            } else {
                out.push_back(0xFFFD);
            }
            continue;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) c = 0xFFFD;
        out.push_back(c);
    }
    s.swap(out);
}

class Reader {
public:
    // The stack starts with one base state that stands outside every group: size 1 means top
    // level.
    explicit Reader(std::string_view in) : m_in(in) { m_stack.emplace_back(); }

    // The loop ends at the input's end or once m_stop is set (the outermost group closed, or an
    // output or paragraph limit reached).
    RtfDocument Run() {
        while (m_pos < m_in.size() && !m_stop) {
            char c = m_in[m_pos];
            if (c == '{') {
                ++m_pos;
                OpenGroup();
            } else if (c == '}') {
                ++m_pos;
                CloseGroup();
            } else if (c == '\\') {
                ReadControl();
            } else {
                ++m_pos;
                // Raw line ends in RTF are not text; only \par and its kin, or a backslash before
                // CR or LF, break paragraphs.
                if (c == '\r' || c == '\n') continue;
                if (c == '\t') {
                    // Flushed first so the tab lands after the text read before it.
                    Flush();
                    if (ConsumeFallback()) continue;
                    EmitChar(u'\t');
                    continue;
                }
                TextByte(static_cast<unsigned char>(c));
            }
        }
        Flush();
        // Groups left open at the end, or overflowed groups never closed, mark the document
        // damaged.
        if (m_stack.size() > 1 || m_overflow > 0) m_doc.damaged = true;
        // A last paragraph without a closing \par is still kept.
        if (m_doc.kind == RtfBodyKind::Styled && !m_para.runs.empty()) PushParagraph();
        for (auto& p : m_doc.paragraphs)
            for (auto& r : p.runs) {
                Sanitise(r.text);
                Sanitise(r.format.fontName);
            }
        Sanitise(m_doc.html);
        Sanitise(m_doc.text);
        return std::move(m_doc);
    }

private:
    GroupState& Cur() { return m_stack.back(); }

    // ---- groups ----

    void OpenGroup() {
        // Pending bytes are decoded under the state they were read in, before the new group can
        // change font or destination; fallback skipping and a pending \* do not cross a brace.
        Flush();
        m_skip = 0;
        m_pendingStar = false;
        // Past the depth limit a group is not pushed but counted in m_overflow; while the count is
        // above zero everything is ignored, and each '}' takes one off.
        if (m_overflow > 0 || m_stack.size() > static_cast<std::size_t>(kRtfMaxGroupDepth)) {
            ++m_overflow;
            m_doc.damaged = true;
            return;
        }
        m_stack.push_back(m_stack.back());
    }

    void CloseGroup() {
        Flush();
        m_skip = 0;
        m_pendingStar = false;
        if (m_overflow > 0) {
            --m_overflow;
            return;
        }
        // A stray '}' is ignored rather than popping the base state.
        if (m_stack.size() <= 1) {  // a '}' without its '{'
            m_doc.damaged = true;
            return;
        }
        // The last font entry of a group need not end with ';', so its name is committed as the
        // group closes.
        if (Cur().dest == Dest::FontTable) CommitFontName();
        m_stack.pop_back();
        // Whatever follows the document's outermost group is not part of it.
        if (m_stack.size() == 1) m_stop = true;
    }

    bool Ignoring() { return m_overflow > 0 || Cur().dest == Dest::Skip; }

    // A fallback character after \uN is consumed instead of handled.
    bool ConsumeFallback() {
        if (m_skip <= 0) return false;
        --m_skip;
        return true;
    }

    // ---- tokens ----

    void ReadControl() {
        ++m_pos;  // the backslash
        if (m_pos >= m_in.size()) return;
        char c = m_in[m_pos];
        // A \'hh escape; if only the first digit is valid it is dropped with the escape, e.g.
        // "\'4z" drops "\'4" and reads 'z' as text.
        if (c == '\'') {
            ++m_pos;
            int hi = m_pos < m_in.size() ? HexValue(m_in[m_pos]) : -1;
            int lo = m_pos + 1 < m_in.size() ? HexValue(m_in[m_pos + 1]) : -1;
            if (hi < 0 || lo < 0) {  // a broken escape is dropped
                if (hi >= 0) ++m_pos;
                return;
            }
            m_pos += 2;
            // Example: "\'e9" gives the byte 0xE9, decoded later with the pending text.
            HexByte(static_cast<unsigned char>(hi * 16 + lo));
            return;
        }
        if (c == '\\' || c == '{' || c == '}') {
            // Escaped bytes are text: they may be the second byte of a
            // double-byte character, so the pending bytes stay together.
            ++m_pos;
            HexByte(static_cast<unsigned char>(c));
            return;
        }
        // A control symbol or word ends the pending text.
        Flush();
        if (!IsAlpha(c)) {
            ++m_pos;
            ControlSymbol(c);
            return;
        }
        std::size_t start = m_pos;
        while (m_pos < m_in.size() && IsAlpha(m_in[m_pos])) ++m_pos;
        std::string_view word = m_in.substr(start, std::min(m_pos - start, kMaxControlWordLength));
        bool negative = false;
        // A minus counts only before a digit, so "\li-x" reads "li" with no parameter and leaves
        // "-x" as text.
        if (m_pos + 1 < m_in.size() && m_in[m_pos] == '-' && IsDigit(m_in[m_pos + 1])) {
            negative = true;
            ++m_pos;
        }
        bool hasParam = false;
        long long value = 0;
        int digits = 0;
        while (m_pos < m_in.size() && IsDigit(m_in[m_pos])) {
            if (digits < kMaxParamDigits) value = value * 10 + (m_in[m_pos] - '0');
            ++digits;
            ++m_pos;
            hasParam = true;
        }
        // Capped before negation, so the most negative parameter is -INT_MAX.
        value = std::min<long long>(value, INT_MAX);
        int param = static_cast<int>(negative ? -value : value);
        // One space after a control word is its delimiter and not text.
        if (m_pos < m_in.size() && m_in[m_pos] == ' ') ++m_pos;
        ControlWord(word, hasParam, param);
    }

    void ControlSymbol(char c) {
        if (c == '*') {
            // \* marks the next control word as an ignorable destination.
            m_pendingStar = true;
            return;
        }
        if (ConsumeFallback()) return;
        switch (c) {
            case '~': EmitChar(0x00A0); break;
            case '_': EmitChar(0x2011); break;
            // A backslash before a raw CR or LF is a paragraph break.
            case '\r': case '\n': ParagraphBreak(); break;
            default: break;  // \- optional hyphen, \: index subentry, \| formula
        }
    }

    void ControlWord(std::string_view w, bool hasParam, int param) {
        bool star = m_pendingStar;
        m_pendingStar = false;
        // \binN skips N raw bytes, clamped to what is left, even inside overflowed or skipped
        // groups, since those bytes may hold braces; the whole run counts as one fallback
        // character.
        if (w == "bin") {  // raw bytes follow; never interpreted
            std::size_t n = hasParam && param > 0 ? static_cast<std::size_t>(param) : 0;
            m_pos += std::min(n, m_in.size() - m_pos);
            ConsumeFallback();
            return;
        }
        if (m_overflow > 0) return;
        if (ConsumeFallback()) return;
        GroupState& st = Cur();
        if (star) {
            // An ignorable destination: only the HTML of encapsulated HTML is read.
            if (w == "htmltag" && m_doc.kind == RtfBodyKind::Html && st.dest == Dest::Document)
                st.dest = Dest::HtmlTag;
            else
                st.dest = Dest::Skip;
            return;
        }
        if (st.dest == Dest::Skip) return;
        // The table's own words follow these destinations in the same group.
        if (w == "fonttbl") { st.dest = Dest::FontTable; return; }
        if (w == "colortbl") { st.dest = Dest::ColourTable; return; }
        if (IsSkippedDestination(w)) { st.dest = Dest::Skip; return; }

        // In the font table only \f, \fcharset and \cpg matter.
        if (st.dest == Dest::FontTable) {
            FontTableWord(w, hasParam, param);
            return;
        }
        if (st.dest == Dest::ColourTable) {
            // Colour values are clamped to 0..255.
            int v = std::clamp(param, 0, 255);
            if (w == "red") { m_colour.colour.red = static_cast<std::uint8_t>(v); m_colour.defined = true; }
            else if (w == "green") { m_colour.colour.green = static_cast<std::uint8_t>(v); m_colour.defined = true; }
            else if (w == "blue") { m_colour.colour.blue = static_cast<std::uint8_t>(v); m_colour.defined = true; }
            return;
        }

        // A word with no parameter or a nonzero one turns its flag on: \b on, \b0 off.
        const bool on = !hasParam || param != 0;
        // Header: code pages, the default font, the encapsulation.
        if (w == "ansicpg") { if (param > 0) m_docCodePage = static_cast<unsigned>(param); return; }
        if (w == "ansi") { m_docCodePage = 1252; return; }
        if (w == "mac") { m_docCodePage = 10000; return; }
        if (w == "pc") { m_docCodePage = 437; return; }
        if (w == "pca") { m_docCodePage = 850; return; }
        if (w == "deff") { m_defaultFont = param; return; }
        if (w == "fromhtml" || w == "fromtext") {
            // The kind changes only while no visible text was seen and the body is still Styled;
            // anything collected so far is dropped.
            if (on && !m_sawText && m_doc.kind == RtfBodyKind::Styled) {
                m_doc.kind = w == "fromhtml" ? RtfBodyKind::Html : RtfBodyKind::Text;
                m_doc.paragraphs.clear();
                m_para = RtfParagraph();
            }
            return;
        }
        if (w == "htmlrtf") { st.htmlrtf = on; return; }
        if (w == "uc") { st.uc = std::clamp(param, 0, 16); return; }
        if (w == "u") {
            int v = param < 0 ? param + 65536 : param;
            if (v < 0 || v > 0xFFFF) v = 0xFFFD;
            EmitChar(static_cast<char16_t>(v));
            // The next uc characters, bytes or control words are the fallback for this character
            // and are consumed.
            m_skip = st.uc;
            return;
        }

        // Text.
        if (w == "par" || w == "sect" || w == "page" || w == "row") { ParagraphBreak(); return; }
        if (w == "line") { LineBreak(); return; }
        if (w == "tab" || w == "cell" || w == "nestcell") { EmitChar(u'\t'); return; }
        if (w == "lquote") { EmitChar(0x2018); return; }
        if (w == "rquote") { EmitChar(0x2019); return; }
        if (w == "ldblquote") { EmitChar(0x201C); return; }
        if (w == "rdblquote") { EmitChar(0x201D); return; }
        if (w == "bullet") { EmitChar(0x2022); return; }
        if (w == "endash") { EmitChar(0x2013); return; }
        if (w == "emdash") { EmitChar(0x2014); return; }
        if (w == "enspace") { EmitChar(0x2002); return; }
        if (w == "emspace") { EmitChar(0x2003); return; }
        if (w == "qmspace") { EmitChar(0x2005); return; }

        // Character format.
        if (w == "b") { st.format.bold = on; return; }
        if (w == "i") { st.format.italic = on; return; }
        if (IsUnderlineWord(w)) { st.format.underline = on; return; }
        if (w == "ulnone") { st.format.underline = false; return; }
        if (w == "strike" || w == "striked") { st.format.strike = on; return; }
        if (w == "v") { st.hidden = on; return; }
        // \fs with no or zero parameter sets 24 half-points; larger values are capped at 3276.
        if (w == "fs") { st.format.halfPoints = param > 0 ? std::min(param, 3276) : 24; return; }
        if (w == "f") { st.font = param; return; }
        if (w == "cf") {
            // An index out of the colour table, or to an undefined entry, clears the colour.
            if (param >= 0 && static_cast<std::size_t>(param) < m_colours.size() &&
                m_colours[param].defined) {
                st.format.hasColour = true;
                st.format.colour = m_colours[param].colour;
            } else {
                st.format.hasColour = false;
            }
            return;
        }
        // Resets the character format, font and hidden flag, not the paragraph's alignment.
        if (w == "plain") {
            st.format = RtfCharFormat();
            st.font = -1;
            st.hidden = false;
            return;
        }
        // Paragraph format.
        if (w == "pard") { st.alignment = RtfAlignment::Left; return; }
        if (w == "ql") { st.alignment = RtfAlignment::Left; return; }
        if (w == "qc") { st.alignment = RtfAlignment::Centre; return; }
        if (w == "qr") { st.alignment = RtfAlignment::Right; return; }
        if (w == "qj" || w == "qd") { st.alignment = RtfAlignment::Justify; return; }
        // Anything else changes nothing we show.
    }

    void FontTableWord(std::string_view w, bool hasParam, int param) {
        // \fN commits the previous entry's name and creates entry N, to which later \fcharset,
        // \cpg and name bytes apply.
        if (w == "f") {
            CommitFontName();
            m_fontEntry = param;
            m_fonts[param];
            return;
        }
        auto it = m_fonts.find(m_fontEntry);
        // Words before any \f, or without a parameter, change nothing.
        if (it == m_fonts.end() || !hasParam) return;
        if (w == "fcharset") {
            // A charset with no known code page leaves the entry's page unset, so the document's
            // page applies.
            if (unsigned cp = RtfCharsetCodePage(param)) it->second.codePage = cp;
        } else if (w == "cpg") {
            if (param > 0) it->second.codePage = static_cast<unsigned>(param);
        }
    }

    void CommitFontName() {
        auto it = m_fonts.find(m_fontEntry);
        if (it == m_fonts.end() || it->second.named) return;
        FontEntry& f = it->second;
        f.named = true;
        // Leading and trailing spaces are trimmed: " Arial " becomes "Arial"; a name of spaces
        // only becomes empty.
        std::u16string name = CodePageToUtf16(f.nameBytes, f.codePage ? f.codePage : m_docCodePage);
        std::size_t b = name.find_first_not_of(u' ');
        std::size_t e = name.find_last_not_of(u' ');
        f.name = b == std::u16string::npos ? std::u16string() : name.substr(b, e - b + 1);
        f.nameBytes.clear();
    }

    // ---- text ----

    void TextByte(unsigned char c) {
        if (ConsumeFallback()) return;
        if (Ignoring()) return;
        switch (Cur().dest) {
            case Dest::ColourTable:
                // Each ';' appends an entry, defined or not, so \cfN indexes match the table's
                // order; at most 65536 are kept.
                if (c == ';') {
                    if (m_colours.size() < 65536) m_colours.push_back(m_colour);
                    m_colour = ColourEntry();
                }
                return;
            case Dest::FontTable:
                // ';' ends the current font's name; other bytes belong to it.
                if (c == ';') CommitFontName();
                else FontNameByte(c);
                return;
            default:
                AddByte(c);
        }
    }

    // Escaped bytes never end a table entry: a hex ';' is part of a font name, and in the colour
    // table it is ignored.
    void HexByte(unsigned char c) {
        if (ConsumeFallback()) return;
        if (Ignoring()) return;
        switch (Cur().dest) {
            case Dest::ColourTable: return;
            case Dest::FontTable: FontNameByte(c); return;
            default: AddByte(c);
        }
    }

    void FontNameByte(unsigned char c) {
        auto it = m_fonts.find(m_fontEntry);
        // Names are capped at 256 bytes; bytes after the name was committed are dropped.
        if (it == m_fonts.end() || it->second.named || it->second.nameBytes.size() >= 256) return;
        it->second.nameBytes.push_back(static_cast<char>(c));
    }

    unsigned TextCodePage() {
        // HTML tag text uses the document's page; other text uses the page of the group's font,
        // else of the \deff font, else the document's.
        if (Cur().dest == Dest::HtmlTag) return m_docCodePage;
        int f = Cur().font >= 0 ? Cur().font : m_defaultFont;
        auto it = m_fonts.find(f);
        if (it != m_fonts.end() && it->second.codePage) return it->second.codePage;
        return m_docCodePage;
    }

    void AddByte(unsigned char c) {
        unsigned cp = TextCodePage();
        // A code page change flushes first, so each batch decodes with one page.
        if (!m_pending.empty() && cp != m_pendingCodePage) Flush();
        m_pendingCodePage = cp;
        m_pending.push_back(static_cast<char>(c));
    }

    // Decodes the bytes gathered since the last token that was not text.
    void Flush() {
        if (m_pending.empty()) return;
        std::string bytes;
        bytes.swap(m_pending);
        Emit(CodePageToUtf16(bytes, m_pendingCodePage));
    }

    void EmitChar(char16_t c) {
        if (c == 0) return;
        Emit(std::u16string_view(&c, 1));
    }

    bool Counts(std::size_t n) {
        m_units += n;
        // Output units across the body are capped: the chunk that crosses kRtfMaxOutputUnits is
        // dropped, parsing stops and the document is marked damaged.
        if (m_units > kRtfMaxOutputUnits) {
            m_doc.damaged = true;
            m_stop = true;
            return false;
        }
        return true;
    }

    void Emit(std::u16string_view s) {
        if (s.empty() || Ignoring()) return;
        const GroupState& st = Cur();
        if (st.dest != Dest::Document && st.dest != Dest::HtmlTag) return;
        // Non-blank document text sets m_sawText even when hidden or under \htmlrtf, which closes
        // the \fromhtml and \fromtext switch.
        if (st.dest == Dest::Document && !m_sawText &&
            s.find_first_not_of(u" \t\r\n") != std::u16string_view::npos)
            m_sawText = true;
        switch (m_doc.kind) {
            case RtfBodyKind::Styled:
                if (st.dest != Dest::Document || st.hidden || !Counts(s.size())) return;
                AppendRun(s);
                break;
            case RtfBodyKind::Html:
                // The Html body takes document and HTML tag text alike.
                if (st.htmlrtf || !Counts(s.size())) return;
                m_doc.html.append(s);
                break;
            case RtfBodyKind::Text:
                if (st.htmlrtf || st.dest != Dest::Document || !Counts(s.size())) return;
                m_doc.text.append(s);
                break;
        }
    }

    void AppendRun(std::u16string_view s) {
        const GroupState& st = Cur();
        // A paragraph takes the alignment of its latest run.
        m_para.alignment = st.alignment;
        RtfCharFormat f = st.format;
        int font = st.font >= 0 ? st.font : m_defaultFont;
        auto it = m_fonts.find(font);
        if (it != m_fonts.end()) f.fontName = it->second.name;
        // Adjacent text with an equal format, font name included, merges into one run.
        if (!m_para.runs.empty() && m_para.runs.back().format == f) {
            m_para.runs.back().text.append(s);
        } else {
            m_para.runs.push_back(RtfRun{std::move(f), std::u16string(s)});
        }
    }

    void PushParagraph() {
        // Past kRtfMaxParagraphs the current paragraph is dropped and parsing stops.
        if (m_doc.paragraphs.size() >= kRtfMaxParagraphs) {
            m_doc.damaged = true;
            m_stop = true;
            return;
        }
        m_doc.paragraphs.push_back(std::move(m_para));
        m_para = RtfParagraph();
    }

    void ParagraphBreak() {
        if (Ignoring() || (Cur().dest != Dest::Document && Cur().dest != Dest::HtmlTag)) return;
        switch (m_doc.kind) {
            case RtfBodyKind::Styled:
                if (Cur().dest != Dest::Document || Cur().hidden) return;
                // A paragraph with no runs is still pushed, so empty lines are kept.
                m_para.alignment = Cur().alignment;
                PushParagraph();
                break;
            case RtfBodyKind::Html: Emit(u"\r\n"); break;
            case RtfBodyKind::Text: Emit(u"\n"); break;
        }
    }

    void LineBreak() {
        // \line never starts a Styled paragraph: it adds "\n" inside the current run.
        Emit(m_doc.kind == RtfBodyKind::Html ? std::u16string_view(u"\r\n") : std::u16string_view(u"\n"));
    }

    std::string_view m_in;
    std::size_t m_pos = 0;
    bool m_stop = false;
    std::vector<GroupState> m_stack;
    int m_overflow = 0;  // groups opened beyond the depth limit, skipped whole
    int m_skip = 0;      // fallback characters still to skip after \uN
    bool m_pendingStar = false;
    // Non-blank document text seen so far; \fromhtml and \fromtext are honoured only while false.
    bool m_sawText = false;
    // Output units counted against kRtfMaxOutputUnits.
    std::size_t m_units = 0;

    // 1252 until \ansicpg, \mac, \pc or \pca changes it.
    unsigned m_docCodePage = 1252;
    // Set by \deff; used whenever a group's font is -1.
    int m_defaultFont = 0;
    std::map<int, FontEntry> m_fonts;
    // INT_MIN stands for no entry yet, so name bytes before the first \f find no font and are
    // dropped.
    int m_fontEntry = INT_MIN;
    std::vector<ColourEntry> m_colours;
    // The colour table entry being read, appended at its ';'.
    ColourEntry m_colour;

    std::string m_pending;
    // The code page the pending bytes will be decoded with.
    unsigned m_pendingCodePage = 0;

    RtfParagraph m_para;
    RtfDocument m_doc;
};

}  // namespace

// Returns 0 for a charset without a code page here; callers then keep the font's or the document's
// page.
unsigned RtfCharsetCodePage(int charset) {
    switch (charset) {
        case 0: return 1252;
        case 77: return 10000;
        case 128: return 932;
        case 129: return 949;
        case 130: return 1361;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: case 181: return 1255;
        case 178: case 179: case 180: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        case 254: return 437;
        case 255: return 850;
        default: return 0;  // 1 default, 2 symbol and the rest: the document's
    }
}

std::u16string RtfDocument::PlainText() const {
    switch (kind) {
        // Html returns the HTML markup as it was read, not text stripped of tags.
        case RtfBodyKind::Html: return html;
        case RtfBodyKind::Text: return text;
        case RtfBodyKind::Styled: break;
    }
    std::u16string out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        // Styled paragraphs are joined by '\n' with none after the last.
        if (i) out.push_back(u'\n');
        for (const RtfRun& r : paragraphs[i].runs) out += r.text;
    }
    return out;
}

RtfDocument ReadRtf(std::string_view rtf) { return Reader(rtf).Run(); }

}  // namespace qt
