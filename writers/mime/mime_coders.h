// The bottom layer of the MIME library: character classes and scanning, the
// transfer-encoding coders (copy, quoted-printable, base64), the encoded-word
// coder, the header-field coders and the registry that picks a coder by the
// name of a transfer encoding or of a header field.
//
// A coder serves one operation: create it, SetInput, then GetOutputLength to
// measure or GetOutput to write, and delete it. Lengths are 64-bit
// throughout. A coder never writes past the size it is given; when the room
// runs out before the input is used up, IsComplete() turns false and the
// caller treats the output as failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qt {

class CMimeBody;

// ------------------------------------------------------------ characters

// Class bits of g_mimeCharClass (one entry per 7-bit character).
enum : std::uint8_t {
    kMimeControl = 0x01,
    kMimeSpace = 0x02,
    kMimeAlnum = 0x04,
    kMimePunct = 0x10,
    kMimeSpecial = 0x20,
    kMimeHexDigit = 0x40,
};
extern const std::uint8_t g_mimeCharClass[128];

inline bool MimeIsNonAscii(unsigned char c) { return (c & 0x80) != 0; }
inline bool MimeIsSpace(unsigned char c) { return c < 128 && (g_mimeCharClass[c] & kMimeSpace); }
inline bool MimeIsSpecial(unsigned char c) { return c < 128 && (g_mimeCharClass[c] & kMimeSpecial); }
inline bool MimeIsAtomChar(unsigned char c) { return c >= 128 || (c > ' ' && !MimeIsSpecial(c)); }
inline bool MimeIsAlnum(unsigned char c) { return c < 128 && (g_mimeCharClass[c] & kMimeAlnum); }
inline bool MimeIsHexDigit(unsigned char c) { return c < 128 && (g_mimeCharClass[c] & kMimeHexDigit); }
inline bool MimeIsSpaceOrSpecial(unsigned char c) { return MimeIsSpace(c) || MimeIsSpecial(c); }

// The first ch before the end of the line (CR, LF or NUL); null when the
// line ends first.
const char* MimeFindChar(const char* text, char ch);
// The first position p with [p, p + pattern length) inside [begin, end).
const char* MimeFindString(const char* begin, const char* pattern, const char* end);
// The first ch in [begin, end), stopping early at a NUL byte.
const char* MimeFindCharInRange(const char* begin, char ch, const char* end);
// ASCII comparisons without regard to case.
bool MimeEqualNoCase(std::string_view a, std::string_view b);
bool MimeStartsNoCase(const char* text, std::size_t length, const char* prefix);

// ------------------------------------------------------------ body coders

class CMimeCodeBase {
public:
    virtual ~CMimeCodeBase() = default;

    // direction: 1 encode, 0 decode.
    void SetInput(const void* data, std::uint64_t length, int direction);
    std::uint64_t GetInputLength() const { return m_nInputLength; }
    // An upper bound of the bytes GetOutput writes.
    std::uint64_t GetOutputLength() { return m_nDirection ? GetEncodeLength() : GetDecodeLength(); }
    // Writes at most size bytes; returns the number written.
    std::uint64_t GetOutput(void* out, std::uint64_t size);
    // False when the last GetOutput ran out of room before the input was used up.
    bool IsComplete() const { return m_bComplete; }

    virtual std::uint64_t GetEncodeLength() { return m_nInputLength; }
    virtual std::uint64_t GetDecodeLength() { return m_nInputLength; }
    virtual std::uint64_t Encode(std::uint8_t* out, std::uint64_t size);
    virtual std::uint64_t Decode(std::uint8_t* out, std::uint64_t size);

protected:
    const std::uint8_t* m_pInput = nullptr;
    std::uint64_t m_nInputLength = 0;
    int m_nDirection = 0;
    bool m_bComplete = true;
};

class CMimeCodeQP : public CMimeCodeBase {
public:
    static CMimeCodeBase* CreateInstance() { return new CMimeCodeQP; }
    // true: every byte is data (CR and LF are escaped); false: text, where
    // CR LF and LF are line breaks.
    void SetRawBytes(bool raw) { m_bRawBytes = raw; }

    std::uint64_t GetEncodeLength() override;
    std::uint64_t Encode(std::uint8_t* out, std::uint64_t size) override;
    std::uint64_t Decode(std::uint8_t* out, std::uint64_t size) override;

private:
    bool m_bRawBytes = false;
};

class CMimeCodeBase64 : public CMimeCodeBase {
public:
    static CMimeCodeBase* CreateInstance() { return new CMimeCodeBase64; }
    void SetLineBreaks(bool on) { m_bLineBreaks = on; }

    std::uint64_t GetEncodeLength() override;
    std::uint64_t GetDecodeLength() override;
    std::uint64_t Encode(std::uint8_t* out, std::uint64_t size) override;
    std::uint64_t Decode(std::uint8_t* out, std::uint64_t size) override;

private:
    bool m_bLineBreaks = true;
};

// Base64 of data handed over piece by piece, exactly as CMimeCodeBase64
// encodes them whole with line breaks: lines of 76 characters ended by CR LF,
// the last one too. Up to 2 bytes wait for the next piece.
class CMimeBase64Stream {
public:
    // Appends the encoding of what the bytes complete to out.
    void Add(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
    // Appends the rest: the waiting bytes with their padding and the last
    // line's end.
    void Finish(std::vector<std::uint8_t>& out);
    // The bytes CMimeCodeBase64 writes for length bytes of input.
    static std::uint64_t EncodedLength(std::uint64_t length);

private:
    std::uint8_t m_carry[2] = {0, 0};
    unsigned m_nCarry = 0;
    unsigned m_column = 0;  // characters on the current line
};

// The value 0-63 of a base64 character, 64 for any other byte.
int MimeBase64DecodeChar(unsigned char c);

// [RFC 2047] 2: an encoded word is at most this long.
inline constexpr std::size_t kMimeMaxEncodedWord = 75;

// A header line is folded so as to hold at most this many characters where
// a blank allows it ([RFC 5322] 2.1.1).
inline constexpr std::size_t kMimeFoldedLine = 78;

// One encoded word's bytes and its encoding, 'B' or 'Q'.
struct MimeEncodedPiece {
    std::string bytes;
    char encoding = 'B';
};

// Splits 8-bit text in the named charset into the texts of consecutive
// encoded words: whole characters each (UTF-8, Shift_JIS, GBK, GB18030,
// Big5, EUC-JP and the Korean charsets by their lead bytes; any other
// charset byte by byte), a UTF-8 character kept with the marks that combine
// with it where they fit, each piece's encoding ('B' base64, else Q) at most
// `room` characters long, the first's at most firstRoom. In a stateful
// charset (ISO-2022-JP, ISO-2022-KR, HZ-GB-2312, UTF-7: IsStatefulCharset)
// each piece is its characters encoded on their own, from the charset's
// initial state back to it, so that each word reads alone. A character wider
// than a piece on its own (never in practice) is a piece by itself.
//
// With 'B', every piece that another 'B' piece follows holds a multiple of
// three bytes, so that its word carries no "=" padding and readers that join
// the words' base64 texts before decoding them (GMime: mu, notmuch) read the
// same text: the piece ends sooner where it must. Where no end in the piece
// gives such a count, the piece ends at its last end whose next unit (a
// character with its marks) a 'Q' piece holds, and that 'Q' piece follows:
// it ends the run of 'B' words. Where no such unit fits a 'Q' piece, the
// piece stays full and the 'Q' piece holds the next unit's first character.
// So no 'B' piece with padding comes before another 'B' piece.
std::vector<MimeEncodedPiece> MimeSplitEncodedText(std::string_view text, std::string_view charset, int encoding,
                                                   std::size_t firstRoom, std::size_t room);

// The bytes of the character that starts at text[at] in the named charset,
// as MimeSplitEncodedText reads characters (any other charset byte by byte):
// at least 1, never past the end.
std::size_t MimeCharLength(std::string_view text, std::size_t at, std::string_view charset);

// The one builder of RFC 2047 encoded words ("=?charset?B?...?=", or Q for
// any other letter): text too long for one word is split between characters
// (MimeSplitEncodedText) into words of at most kMimeMaxEncodedWord
// characters, the first at most firstWord (the room its line leaves), one
// blank between two. A 'Q' word among 'B' words writes only letters and
// digits as they are. Empty for empty text.
std::string MimeEncodedWords(std::string_view text, std::string_view charset, int encoding,
                             std::size_t firstWord = kMimeMaxEncodedWord);

// RFC 2047 encoded words as a coder (MimeEncodedWords), and their decoder.
class CMimeEncodedWord : public CMimeCodeBase {
public:
    void SetEncoding(int letter, const char* charset);
    const char* GetCharset() const { return m_strCharset.c_str(); }

    std::uint64_t GetEncodeLength() override;
    // Writes whole words only: when they do not all fit, those that do.
    std::uint64_t Encode(std::uint8_t* out, std::uint64_t size) override;
    std::uint64_t Decode(std::uint8_t* out, std::uint64_t size) override;

private:
    std::string EncodeWords() const;

    int m_nEncoding = 0;
    std::string m_strCharset;
};

// ------------------------------------------------------------ field coders

// Encodes non-ASCII words of a header value as encoded words in the field's
// charset and folds long lines, when a charset is set or automatic folding is
// on; otherwise copies the value.
class CFieldCodeBase : public CMimeCodeBase {
public:
    void SetCharset(const char* charset) { m_strCharset = charset ? charset : ""; }
    const char* GetCharset() const { return m_strCharset.c_str(); }

    std::uint64_t GetEncodeLength() override;
    std::uint64_t Encode(std::uint8_t* out, std::uint64_t size) override;
    std::uint64_t Decode(std::uint8_t* out, std::uint64_t size) override;

    virtual bool IsDelimiter(char) const { return false; }
    virtual int GetInitialQuoteChar() const { return 0; }

protected:
    // The length of the next word; updates the quote state and counts the
    // non-ASCII bytes in it.
    std::uint64_t FindWordEnd(const std::uint8_t* text, std::uint64_t length, int& quote,
                              std::uint64_t& nonAscii) const;
    static int SelectEncoding(std::uint64_t length, std::uint64_t nonAscii);
    // The value with non-ASCII words replaced by encoded words, and where the
    // delimiters fall (output positions followed by a line break).
    std::string EncodeWords(std::vector<std::uint64_t>& breaks) const;
    static std::string UnfoldLines(const std::string& text);

    std::string m_strCharset;
};

class CFieldCodeText : public CFieldCodeBase {
public:
    static CFieldCodeBase* CreateInstance() { return new CFieldCodeText; }
    int GetInitialQuoteChar() const override { return 255; }
};

class CFieldCodeAddress : public CFieldCodeBase {
public:
    static CFieldCodeBase* CreateInstance() { return new CFieldCodeAddress; }
    bool IsDelimiter(char c) const override { return c == ',' || c == ':'; }
};

class CFieldCodeParameter : public CFieldCodeBase {
public:
    static CFieldCodeBase* CreateInstance() { return new CFieldCodeParameter; }
    bool IsDelimiter(char c) const override { return c == ';'; }
};

// ------------------------------------------------------------ registry

using MimeCoderFactory = CMimeCodeBase* (*)();
using MimeFieldCoderFactory = CFieldCodeBase* (*)();
using MimeBodyFactory = CMimeBody* (*)();

template <class Factory>
struct MimeRegistryEntry {
    std::string name;
    Factory factory = nullptr;
};

extern std::vector<MimeRegistryEntry<MimeCoderFactory>> g_mimeBodyCoders;
extern std::vector<MimeRegistryEntry<MimeFieldCoderFactory>> g_mimeFieldCoders;
extern std::vector<MimeRegistryEntry<MimeBodyFactory>> g_mimeMediaTypes;

// Registers (or, with a null factory, unregisters) a coder by name; a name
// registered again replaces the earlier entry.
void MimeRegisterCoder(const char* name, MimeCoderFactory factory);
void MimeRegisterFieldCoder(const char* name, MimeFieldCoderFactory factory);
// The coder for a transfer encoding (null or empty means "7bit"); a copy
// coder for every name without a registration. The caller deletes it.
CMimeCodeBase* MimeCreateCoder(const char* encoding);
// The coder for a header field; the base coder for unregistered names.
CFieldCodeBase* MimeCreateFieldCoder(const char* name);
// A new body part for a media type (every type gives a plain CMimeBody).
CMimeBody* MimeCreateBodyPart(const char* mediaType);

// Fills the registry; run once by g_mimeCodingRegistry during static
// initialisation.
void MimeRegisterCoders();
struct CMimeCodingRegistry {
    CMimeCodingRegistry() { MimeRegisterCoders(); }
};
extern CMimeCodingRegistry g_mimeCodingRegistry;

// Library settings: automatic folding of header lines (off) and the default
// charset of header fields (empty).
extern bool g_bMimeAutoFolding;
extern std::string g_strMimeCharset;
inline bool MimeIsAutoFolding() { return g_bMimeAutoFolding; }
inline const char* MimeGetDefaultCharset() { return g_strMimeCharset.c_str(); }

}  // namespace qt
