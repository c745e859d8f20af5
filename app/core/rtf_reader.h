// A small RTF reader of our own: it turns an RTF body into a document model
// that a widget can show without any toolkit's RTF import.
//
// Three kinds of body come out of it:
// - encapsulated HTML (\fromhtml1, [MS-OXRTFEX]): the original HTML, taken
//   from the \*\htmltag groups and the text outside \htmlrtf regions;
// - encapsulated text (\fromtext): the original plain text;
// - any other RTF: paragraphs of styled runs (bold, italic, underline,
//   strike-through, colour, size, font name, alignment, tabs, line breaks).
//
// 8-bit text (\'hh and literal bytes) is decoded in the code page of the
// current font (\fcharset, \cpg) or the document's (\ansicpg, \ansi, \mac,
// \pc, \pca); \uN gives UTF-16 units and skips \ucN fallback characters.
// Font, colour and style tables, \* destinations, pictures, fields'
// instructions and other non-text destinations are read or skipped, never
// shown. The input is hostile: nesting is bounded, numbers are clamped, the
// output is capped, and no input makes the reader fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qt {

enum class RtfBodyKind { Styled, Html, Text };

struct RtfColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const RtfColour&) const = default;
};

struct RtfCharFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool hasColour = false;  // false: the control's default text colour
    RtfColour colour;
    int halfPoints = 24;     // \fsN: font size in half points
    std::u16string fontName; // empty: the control's default font
    bool operator==(const RtfCharFormat&) const = default;
};

// A run of text in one format. The text holds '\t' for tabs and '\n' for line
// breaks inside the paragraph (\line); paragraphs are separate objects.
struct RtfRun {
    RtfCharFormat format;
    std::u16string text;
};

enum class RtfAlignment { Left, Centre, Right, Justify };

struct RtfParagraph {
    RtfAlignment alignment = RtfAlignment::Left;
    std::vector<RtfRun> runs;
};

struct RtfDocument {
    RtfBodyKind kind = RtfBodyKind::Styled;
    std::vector<RtfParagraph> paragraphs;  // kind Styled
    std::u16string html;                   // kind Html; line ends as in [MS-OXRTFEX] (CR LF)
    std::u16string text;                   // kind Text; line ends '\n'
    // The input was not well formed or was cut: unbalanced braces, nesting
    // beyond the limit, or output beyond the caps.
    bool damaged = false;

    // The visible text of any kind: paragraphs joined by '\n' for Styled, the
    // text for Text, the HTML source for Html.
    std::u16string PlainText() const;
};

// Limits applied to hostile input.
inline constexpr int kRtfMaxGroupDepth = 200;
inline constexpr std::size_t kRtfMaxOutputUnits = 16u * 1024 * 1024;
inline constexpr std::size_t kRtfMaxParagraphs = 200000;

RtfDocument ReadRtf(std::string_view rtf);

// The Windows code page of an RTF \fcharsetN value; 0 when the charset names
// none (then the document's code page applies).
unsigned RtfCharsetCodePage(int charset);

}  // namespace qt
