// The reader of a PST file. PstClass reads the Unicode layout (512-byte or
// 4 KB pages), Pst32Class the ANSI layout. The 24 virtual operations are what
// differs between the layouts; each override is a one-line forwarder into the
// layout-generic code (storage/layout.h), and everything above the on-disk
// entries is written once in PstClass.
//
// Results follow one convention: builders and scans return 1 for success and
// 0 for failure; page walkers 0 (done, skipped or stopped) or -1 (invalid
// page); loaders 1, 0 (nothing) or -1 (failed); lookups a value or nothing.
// Every operation that reads the file catches its own exceptions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/services.h"
#include "platform/workfolder.h"
#include "storage/records.h"

namespace qt {

// Defined by the Parts that fill them.
struct PropertyRow;
using PropertyRowList = std::vector<PropertyRow>;
struct NamedPropertyEntry;
using NamedPropertyList = std::vector<NamedPropertyEntry>;
struct MessageSummary;
struct CurrentItemRecord;
struct ItemRecord;

// A message node's own blocks as its list row read them, kept so that the
// whole item is read from them instead of from the file a second time: its
// subnode level and, when its data block is a plain heap block, the decoded
// heap. Filled by ReadMessageSummary and used up by ReadMessageWithEntryId
// for the same node; anything not kept is read again.
struct MessageBlocks {
    std::uint64_t nid = 0;
    bool subnodesRead = false;
    SubnodeList subnodes;
    bool heapRead = false;
    Bytes heap;
};

// Where the bytes of a value read block by block go, one call a block, in
// order; false ends the read (what they are written to failed).
using ValueConsumer = std::function<bool(ByteView)>;
// Tests: while set on a thread, called there after each block that
// PstClass::StreamBlockData hands to a consumer, with the bytes handed over
// so far (a test may change the file there); empty for none.
void SetStreamedBlockHook(std::function<void(std::uint64_t bytes)> hook);
// How a value streamed block by block ended: whole (every block read, a data
// tree's declared total reached), not whole (a block missing, unreadable or
// damaged, a tree short of its total), or stopped; bytes: those delivered.
struct ValueStream {
    enum End { kWhole, kNotWhole, kStopped };
    End end = kNotWhole;
    std::uint64_t bytes = 0;
    bool Whole() const { return end == kWhole; }
};

// Block key: the low 32 bits of a block id with bit 0 cleared.
inline std::uint64_t BlockKey(std::uint64_t bid) { return bid & 0xFFFFFFFEull; }
// The sentinel after the last key of a built block map.
inline constexpr std::uint64_t kBlockMapSentinel = 999999999999ull;

// The messages shown when a B-tree root cannot be read.
inline constexpr const char16_t* kUnicodeRootMessage =
    u"This file is Corrupted or This file is not 64 bit version file.please run in another mode";
inline constexpr const char16_t* kAnsiRootMessageSpaced =
    u"file is not of 32 bit version ,please run in 64 bit version ";
inline constexpr const char16_t* kAnsiRootMessage =
    u"file is not of 32 bit version,please run in 64 bit version";

// A Deep hit tied to the rest of the file (PrepareDeepLinks).
struct DeepHitLink {
    std::uint64_t nid = 0;     // the node whose data block it is; 0: none found
    std::uint64_t bidSub = 0;  // its subnode level; 0: none, or not found
    // A context spread over a data tree: the tree's XBLOCK, whose first block
    // is the hit (the rest of the context is read through it); 0 else.
    std::uint64_t bidTree = 0;
    bool matched = false;      // the level was found by its entries, not through a node
};

// What reading an item found damaged or lost: blocks whose trailer does not
// name them or whose bytes fail its CRC, blocks the index names that the file
// no longer holds, subnodes an item refers to that its level lacks. Each note
// names the part that was being read ("its HTML body: block 0x1A4 does not
// match its CRC"); a part is noted once. Installed on a reader with
// DamageScope, labelled with PartScope.
class DamageLog {
public:
    // unread: what is noted is bytes the disk could not read.
    void Note(const std::string& part, const std::string& what, bool unread = false);
    // Names a part noted under a provisional label by its final one (an
    // attachment, once its object has been read and gives its name).
    void Rename(const std::string& from, const std::string& to);
    const std::vector<std::string>& Notes() const { return m_notes; }
    // True when note i names bytes the disk could not read.
    bool Unread(std::size_t i) const { return i < m_unread.size() && m_unread[i]; }
    bool Empty() const { return m_notes.empty(); }
    void Clear() {
        m_notes.clear();
        m_parts.clear();
        m_unread.clear();
    }

private:
    std::vector<std::string> m_notes;  // "part: what"
    std::vector<std::string> m_parts;  // the parts noted so far
    std::vector<bool> m_unread;        // per note: bytes the disk could not read
};

class PstClass {
public:
    PstClass();
    virtual ~PstClass();
    PstClass(const PstClass&) = delete;
    PstClass& operator=(const PstClass&) = delete;

    // --- virtual operations, in slot order -------------------------------
    virtual int ReadHeader(std::uint8_t method);                                   // 0
    virtual int BuildNodeIndex();                                                  // 1
    virtual int WalkNodePage(std::uint64_t pageOffset);                            // 2
    virtual int WalkBlockPage(std::uint64_t pageOffset);                           // 3
    virtual int BuildBlockIndex();                                                 // 4
    virtual PropertyRowList ParsePropertyBuffer(const NamedPropertyList* names,    // 5
                                                Bytes buffer, const SubnodeList* subnodes);
    virtual std::int64_t ReadDataTree(const NamedPropertyList* names,              // 6
                                      std::uint64_t bid, DataSink* sink, std::uint64_t start);
    virtual int CompareNameNoCaseN(const std::string& a, const std::u16string& b,   // 7
                                   std::size_t count);
    virtual int CompareNameNoCase(const std::string& a, const std::u16string& b);  // 8
    virtual int LoadNamedPropertyMap();                                            // 9
    virtual bool ReadSubnodeBlock(const BlockDescriptor& block, SubnodeList& list); // 10
    virtual const BlockDescriptor* LookupBlock(std::uint64_t bid);                 // 11
    virtual PropertyRowList ReadPropertyBlock(const NamedPropertyList* names,      // 12
                                              std::uint64_t bid, const SubnodeList* subnodes);
    virtual std::u16string ParseFolderName(const NamedPropertyList* names,         // 13
                                           Bytes buffer, const SubnodeList* subnodes);
    virtual MessageSummary* ParseMessageSummary(const NamedPropertyList* names,    // 14
                                                Bytes buffer, const SubnodeList* subnodes);
    virtual int ScanPages(std::uint8_t method);                                    // 15
    virtual int ScanBlocks();                                                      // 16
    virtual std::int64_t FindAdjustmentFactor();                                   // 17
    virtual std::u16string SaveAsEml(ItemRecord* item, const std::u16string& path, // 18
                                     std::uint64_t nid, std::uint64_t counter,
                                     const std::u16string& baseName);
    virtual std::u16string SaveAsVcf(ItemRecord* item, const std::u16string& path);  // 19
    virtual std::u16string SaveAsIcs(ItemRecord* item, const std::u16string& path);  // 20
    virtual int SaveBodyAsText(ItemRecord* item, const std::u16string& path);        // 21
    virtual int LoadItemRecord(ItemRecord* item);                                    // 22
    virtual std::u16string SaveMimeBody(ItemRecord* item, const std::u16string& path, // 23
                                        std::uint64_t parentNid);

    // --- reader object -----------------------------------------------------
    // Opens the file read-only (exclusively for this program): 1 open, 0 not.
    int OpenPstFile(const std::string& path);
    // Serves the reader from bytes in memory (fuzz targets, tests): 1.
    int OpenPstMemory(std::shared_ptr<const Bytes> data);
    int CloseFile();
    std::uint64_t AdjustOffset(std::uint64_t offset) const {
        return offset + static_cast<std::uint64_t>(m_nAdjustment);
    }
    // The adjusted position of a structure of n bytes at offset, or nothing
    // when it does not lie wholly inside the file (a negative adjustment that
    // moves an offset below 0 counts as beyond the file).
    std::optional<std::uint64_t> AdjustedRange(std::uint64_t offset, std::uint64_t n) const;

    // --- file header and layout detection ---------------------------------
    int CheckHeader();
    int DetectFileType();
    std::uint8_t DetectCryptMethod(int layout);

    // --- block reading and decoding ----------------------------------------
    // What the file holds where a block record puts its block: a trailer that
    // names the record's id and size, with the block's CRC where one is
    // stored (Agrees); that trailer over bytes whose CRC is not the stored
    // one (Altered); the trailer of a block the index puts in the same place,
    // the record being an older entry (Superseded); the trailer of another
    // block (Replaced); no block trailer (Garbled); or nothing, the block
    // lying beyond the file (Outside).
    enum class RecordCheck { Agrees, Altered, Superseded, Replaced, Garbled, Outside };
    RecordCheck CheckBlockRecord(const BlockRecord& record);
    // A stretch of the PST file: where it starts and how many bytes it holds.
    struct FileSpan {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    // Where the file holds the block a record names, its trailer included
    // (the whole allocation units it takes, shifted by the adjustment
    // factor); nothing when that lies beyond the file.
    std::optional<FileSpan> BlockRecordSpan(const BlockRecord& record) const;
    int DecodeBlock(std::uint64_t key, std::uint8_t* buffer, std::uint64_t length,
                    std::uint8_t method);
    // The inflated size a 4 KB-page block's trailer gives (the trailer kept
    // in m_blockTrailer); nothing when the disk could not read the trailer
    // (noted under the part being read).
    std::optional<std::uint32_t> ReadBlockTrailer(std::uint32_t storedSize, std::uint64_t blockOffset);
    std::int64_t ReadBlock(std::uint64_t bid, Bytes& out);
    // Reads the block a descriptor names, inflated in 4 KB files and, when
    // decode is set, decoded in 512-byte files. False when it cannot be read
    // whole (beyond the file, short, a stream that does not inflate, or
    // bytes of it the disk could not read: the block is then missing, never
    // made of the zero bytes given for them, and the range is noted).
    bool ReadBlockBytes(const BlockDescriptor& block, Bytes& out, bool decode);
    // Decodes a plain data block in place: by m_nCryptMethod in 512-byte-page
    // files; in 4 KB-page files (whose m_nCryptMethod is 3) by the file's own
    // encoding byte, after inflation.
    void DecodeDataBlock(std::uint64_t bid, Bytes& data);
    // The header's own encoding byte (read once; the setting may overwrite
    // m_nCryptMethod).
    std::uint8_t FileCryptMethod();

    // --- node and block indexes ---------------------------------------------
    int WalkNodePage4K(std::uint64_t pageOffset);
    int WalkBlockPage4K(std::uint64_t pageOffset);
    BlockRecord ReadBlockRecord(std::uint64_t recordNumber);
    std::unique_ptr<BlockDescriptor> GetSubnodeBlock(std::uint64_t nid);
    // Inserts one leaf entry into the node or block index (first one wins).
    void InsertNode(const NodeRecord& node);
    void InsertBlock(const BlockRecord& block);

    // --- subnode trees and node lookups -------------------------------------
    std::unique_ptr<BlockDescriptor> GetNodeDataBlock(std::uint64_t nid);
    std::unique_ptr<BlockDescriptor> FindSubnodeBlock(std::uint64_t nid);
    static const BlockDescriptor* FindSubnode(const SubnodeList* list, std::uint64_t nid);
    // The entry of a subnode in one level; null when the level has none.
    static const SubnodeEntry* FindSubnodeEntry(const SubnodeList* list, std::uint64_t nid);
    // Appends the level below a subnode (its own subnodes) to list; false
    // when it has none or its block cannot be read.
    bool ReadNestedSubnodes(const SubnodeEntry& entry, SubnodeList& list);
    static int FreeSubnodeList(SubnodeList& list);
    // Drops the lookup index built over m_nodes and the file's code page
    // (call after replacing m_nodes).
    void InvalidateNodeLookup();

    // --- data trees and block data -------------------------------------------
    std::int64_t ReadBlockData(BlockDescriptor block, DataSink* sink);

    // Values whose data tree declares this many bytes and more are never held
    // whole by the writers: where a small value is read, a large one is read
    // and checked block by block, keeping nothing; what is written streams
    // it from the file again.
    static constexpr std::uint64_t kLargeValueSize = std::uint64_t(1) << 20;
    // The size a block declares for its value: a data tree's total (one read
    // of its root), a plain block's own size (inflated, in 4 KB files).
    // Nothing when that cannot be read.
    std::optional<std::uint64_t> DeclaredDataSize(const BlockDescriptor& block);
    // The value a block or data tree holds, block by block in order, to
    // consume (none: every block is read and checked, nothing is kept).
    // Damage is noted as the whole reads note it. A stop request of the
    // thread's long operation (StopRequested) ends it between blocks, as
    // does consume returning false; both give kStopped.
    ValueStream StreamBlockData(const BlockDescriptor& block, const ValueConsumer& consume);
    std::int64_t ReadSubnodeValue(const NamedPropertyList* names, std::uint64_t nid,
                                  const SubnodeList* list, Bytes& out);

    // --- heap-on-node, property and table contexts ----------------------------
    // The types named with `struct` here are defined in storage/ltp.h, with
    // the heap lookups (LookupHeapItem, LookupHeapItemInBlock) and the release
    // helpers (FreePropertyRows, FreeMultiBlockHeap).

    // The parse of ParsePropertyBuffer for an embedded message held in a buffer
    // of the caller's (the whole buffer, whatever its length); notes in *ids
    // the subnodes that hold the plain-text and HTML bodies.
    PropertyRowList ParsePropertyBufferEx(const NamedPropertyList* names, ByteView buffer,
                                          const SubnodeList* subnodes, struct BodySubnodeIds* ids);
    // Parses a heap stored as a data tree; buffer is the XBLOCK naming its blocks.
    PropertyRowList ReadTableOverXBlock(const NamedPropertyList* names, Bytes buffer,
                                        const SubnodeList* subnodes);
    // Reads the blocks an XBLOCK names into heap. False when the buffer is not
    // an XBLOCK or its first block cannot be read.
    bool AssembleMultiBlockHeap(ByteView xblock, struct MultiBlockHeap& heap);
    // Finds an item of a multi-block heap, or reads a subnode's data whole
    // into the view's own buffer: 0 found (id 0 gives an empty view), 1 not.
    int ReadHeapItemMulti(const NamedPropertyList* names, const SubnodeList* subnodes,
                          const struct MultiBlockHeap& heap, std::uint32_t id,
                          struct HeapItemView& view);

    // --- named-property map -----------------------------------------------------

    // --- value conversions --------------------------------------------------------
    // Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of data into
    // m_strBase64, replacing the previous text; returns the text's length.
    std::size_t Base64EncodeToString(ByteView data);
    // The same text, returned to the caller.
    static std::string Base64EncodeToBuffer(ByteView data);
    // 8-bit text up to its first NUL, in a Windows code page, as UTF-16; an
    // unknown code page or a failed conversion falls back to the ANSI code page.
    static std::u16string MultiByteToString(std::uint32_t codePage, std::string_view text);
    static std::u16string MultiByteToString(std::uint32_t codePage, ByteView text);
    // The same text as UTF-8; nothing when the conversion fails.
    static std::optional<std::string> ConvertToUtf8(std::uint32_t codePage, std::string_view text);
    static std::optional<std::string> ConvertToUtf8(std::uint32_t codePage, ByteView text);
    // Multi-valued strings: appends each whole value to m_multiStrings (UTF-16
    // in Unicode files, 8-bit text in the file's code page otherwise), or to
    // m_multiStringsW (always UTF-16), and returns that list.
    std::vector<std::u16string>* DecodeMultiStrings(ByteView value);
    std::vector<std::u16string>* DecodeMultiStringsW(ByteView value);
    // The one-off entries of a distribution list, each tagged with tag, appended
    // to m_distListMembers; returns that list.
    std::vector<DistListMember>* ParseDistListMembers(ByteView value, const std::u16string& tag);
    // The decoders behind the three above: the values of one property value
    // only, for callers that keep their own lists.
    // 8-bit values are in codePage (0: the default code page).
    static std::vector<std::u16string> DecodeMultiValueStrings(ByteView value, bool utf16,
                                                               std::uint32_t codePage = 0);
    static std::vector<DistListMember> DecodeOneOffMembers(ByteView value, const std::u16string& tag);
    // A UTC FILETIME as a calendar time (seconds since 1970-01-01 UTC), whose
    // local fields come from the process time zone with the offset in force at
    // that date; 0 when the local date is before 1900 or cannot be shown.
    static std::int64_t FileTimeToCTime(std::uint64_t fileTime);

    // --- code pages of 8-bit text (items/code_pages.cpp) ---------------------------
    // The code page of an item's 8-bit text, from its property rows: its
    // PidTagMessageCodepage (0x3FFD), else its PidTagInternetCodepage (0x3FDE)
    // unless that is UTF-8, each read through TextCodePageOf; else the file's
    // code page. Convert the item's 8-bit values with CodePageToUtf16 and it.
    std::uint32_t ItemCodePage(const PropertyRowList& rows);
    // The same from the two values as stored (0 for an absent one).
    std::uint32_t ItemCodePage(std::uint32_t messageCodePage, std::uint32_t internetCodePage);
    // The code page the two values give, or 0 when they give none.
    static std::uint32_t CodePageOfValues(std::uint32_t messageCodePage, std::uint32_t internetCodePage);
    // The code page the file shows, for 8-bit text that has none of its own
    // (folder names): the message store's code-page values, else those of the
    // first message in node order that has them (Deep mode: the first hit),
    // looking at no more than 64; else the default code page as a code page
    // of stored text (DefaultTextCodePage).
    // Found once per node list (InvalidateNodeLookup forgets it).
    std::uint32_t FileCodePage();

    // --- store record key ---------------------------------------------------------
    int LoadStoreRecordKey(std::uint64_t nid);
    ByteBuffer* ParseStoreRecordKey(const NamedPropertyList* names, Bytes buffer,
                                    const SubnodeList* subnodes);

    // --- advanced scans and deep scan -----------------------------------------------
    // Collects the blocks that the items of the deleted-items folder need and
    // the block index lacks into m_missingBlocks (for ScanBlocks): 1.
    int ScanDeletedItems();
    // Deep mode: finds every place where a property-context heap begins and
    // appends it to m_heapBlockHits; returns a copy of them. Mode 0 plain, 1
    // permuted, 2 cyclic, 3 4 KB pages with zlib blocks.
    std::vector<HeapBlockHit> ScanHeapBlocks(std::uint8_t mode);
    // Whether the file still holds this hit as the Deep scan found it, by
    // m_nCryptMethod: for cyclic and 4 KB hits, a data block's trailer that
    // names the hit's length at the end of its allocation units, over bytes
    // that (decoded with its id, or inflated) open a property-context heap;
    // for plain and permuted hits, a heap header at the offset whose page
    // map ends the heap at the hit's length. The block's CRC is not looked
    // at: the scan takes a damaged block as well.
    bool HoldsHeapBlockHit(const HeapBlockHit& hit);
    // The bytes a Deep hit is read from: its heap and, where the file holds
    // them, the rest of its block's allocation units with the trailer.
    FileSpan HeapBlockHitSpan(const HeapBlockHit& hit) const;
    // The list row of a Deep-mode hit ("unknown" when it does not parse).
    MessageSummary* ReadMessageSummaryAt(std::uint64_t offset, std::uint32_t length);
    // The plain heap bytes of a Deep-mode hit, read the way m_nCryptMethod
    // says (cyclic and 4 KB hits through their block trailer). False when the
    // hit does not lie inside the file or cannot be read whole.
    bool ReadHeapBlockAt(std::uint64_t offset, std::uint32_t length, Bytes& out);

    // --- what a Deep hit refers to ---------------------------------------------------
    // Ties the Deep hits to the rest of the file, once per scan: reads the
    // file's own indexes (quietly: a broken root is the reason for Deep
    // mode, not news; from the leaf pages found anywhere when the roots do
    // not give them whole), gives each hit the node whose data block it is,
    // or else the one subnode block that fits what it refers to, and loads
    // the name-to-id map (from node 0x61, else from its context among the
    // hits). Says once in the log what it could not read. The node list is
    // let go afterwards. 1.
    int PrepareDeepLinks();
    // The link of the hit at that offset (prepared first when not yet); null
    // when the offset is not a hit's.
    const DeepHitLink* DeepLinkOf(std::uint64_t offset);
    // What a hit's heap refers to that its subnode level does not hold, named
    // for the log ("its text body cannot be found", "its attachments cannot
    // be found", ...; kPartNotFound after the part).
    std::vector<std::string> DeepHitLostParts(ByteView heap, const SubnodeList& level);
    // Reads the subnode level a link names into level (nothing for none).
    void ReadDeepHitLevel(const DeepHitLink& link, SubnodeList& level);
    // Loads the name-to-id map from a property context read elsewhere (a
    // Deep hit): 1 loaded, 0 not a map.
    int LoadNamedPropertyMapFrom(Bytes heap, const SubnodeList& level);
    std::vector<DeepHitLink> m_deepLinks;  // one per hit of m_heapBlockHits, once prepared
    bool m_bDeepLinksReady = false;
    // The hit holding the name-to-id map when node 0x61 could not be read.
    std::optional<std::size_t> m_deepNameMapHit;
    // Bytes of the name-to-id map the disk could not read when it was last
    // loaded ("Bytes 0x…-0x… of the PST file cannot be read: …"); empty when
    // its reads met none.
    std::string m_nameMapUnread;
    // How an item with named properties the map does not name says so:
    // kUnnamedProperties, or the bytes of the map the disk could not read.
    std::string UnnamedPropertiesNote() const;

    // --- item model: node types, folders, list rows ----------------------------------
    static std::uint32_t GetNidType(std::uint64_t nid);
    static std::u16string GetNidTypeName(std::uint64_t nid);
    // The node's display name, else its NID type name (empty when its block
    // lies beyond the file).
    std::u16string GetFolderName(std::uint64_t nid);
    std::u16string ParseFolderNameXBlock(const NamedPropertyList* names, Bytes buffer,
                                         const SubnodeList* subnodes);
    // Links m_nodes into a tree (parents, first children, siblings) and
    // returns a copy; loads the store record key on the way.
    std::vector<NodeRecord> BuildFolderTree();
    int LinkNodeToParent(std::uint64_t index);
    // The list row of a message node; never null, always m_summary. With
    // keep, the node's blocks read on the way are kept there for the whole
    // item's read.
    MessageSummary* ReadMessageSummary(std::uint64_t nid, MessageBlocks* keep = nullptr);
    MessageSummary* ParseMessageSummaryXBlock(const NamedPropertyList* names, Bytes buffer,
                                              const SubnodeList* subnodes);
    // Reads a node's data block as heap bytes. Distinguishes a node without
    // a block (nothing), a block beyond the file or unreadable (empty bytes
    // with *beyond set), and the heap (or XBLOCK, *xblock set).
    // *found (when given) is the block read.
    std::optional<Bytes> ReadNodeBlock(std::uint64_t nid, bool* beyond, bool* xblock,
                                       BlockDescriptor* found = nullptr);
    // The decoded leaf blocks of a one-level data tree block (XBLOCK).
    std::vector<Bytes> ReadXBlockLeaves(const Bytes& xblock);

    // --- item model: item records, messages, attachments -----------------------------
    // Maps every value of every row into the item: -1 for a null item, else 0.
    int MapPropertiesToItem(PropertyRowList* rows, ItemRecord* item);
    // Releases an item with everything it holds; always 1.
    int FreeItemRecord(std::unique_ptr<ItemRecord>& item);
    // The display names that follow "Reply to Folder" in a verb stream
    // (PidLidVerbStream), joined with commas.
    std::u16string DecodeReplyToFolder(const std::uint8_t* stream, std::uint32_t length);
    // A message (any item node) with its attachment list; null when its own
    // context cannot be read. An attachment that cannot be read is skipped.
    // With kept blocks of the same node (ReadMessageSummary), those are used
    // instead of being read again.
    std::unique_ptr<ItemRecord> ReadMessage(const NamedPropertyList* names, std::uint64_t nid,
                                            MessageBlocks* kept = nullptr);
    // ReadMessage, with the entry id text when the store's record key is known.
    std::unique_ptr<ItemRecord> ReadMessageWithEntryId(std::uint64_t nid, MessageBlocks* kept = nullptr);
    // The context at a raw file offset (Deep mode); null when it does not parse.
    std::unique_ptr<ItemRecord> ReadMessageAtOffset(std::uint64_t offset, std::uint32_t length);
    // Stages an attachment's data held outside its node into m_pDataBuffer
    // (raised m_bFillDataBuffer) and sets its m_cbData to what was read: 1
    // whole (or inline: nothing to read), -1 unknown block or incomplete data.
    int ReadAttachmentData(const NamedPropertyList* names, struct AttachmentRecord* node, void* target);
    // An item embedded in an attachment (method 5), read whole with its own
    // attachment list through its own subnode level, which is found below
    // the attachment objects of the holder's level (the block of the holder's
    // subnode level; 0 when the holder has none). Null when it cannot be read.
    std::unique_ptr<ItemRecord> ReadEmbeddedItem(std::uint64_t holderLevelBid,
                                                 const struct AttachmentRecord& attachment);
    // Kept for the item writers: walks nothing and changes nothing; 0.
    int WalkSubnodeList(const SubnodeList& list);
    // The entry id of a node as upper-case hex: 4 zero bytes, the store's
    // record key, the NID. Empty while the record key is unknown.
    std::u16string EntryIdText(std::uint64_t nid) const;
    // Empties the current-item record (m_currentItem); always 1.
    int ClearCurrentItemRecord();

    // --- item writers (writers/) -----------------------------------------------------
    // Writes the attachment at a 1-based position of the item's list to a file
    // of its own: an ordinary attachment as its bytes, an embedded item as the
    // file its writer makes, with ".eml", ".ics" or ".vcf" appended. The file
    // name part of path is reduced to a safe base name. Returns the path
    // written, or path when nothing was (m_nLastWriteResult tells which).
    std::u16string SaveAttachment(ItemRecord* item, const std::u16string& path, std::int32_t number,
                                  std::uint64_t parentNid);

    // Expands a compressed-RTF property value ([MS-OXRTFCP]) into a buffer of
    // the header's raw size, zero-filled past the decoded text; the decoded
    // length goes to *decodedLength when asked. Reads nothing past the value.
    // Nothing when the value is shorter than its header or its raw size is above
    // kMaxRtfRawSize (items/rtf.h).
    static std::optional<Bytes> DecompressRtf(ByteView stream, std::size_t* decodedLength = nullptr);

    // --- damage found while reading ----------------------------------------------
    // While a log is installed (DamageScope), what the reads find damaged or
    // lost is noted there under m_partLabel ("its properties" when empty).
    DamageLog* m_pDamageLog = nullptr;
    std::string m_partLabel;
    void NoteDamage(const std::string& what, bool unread = false);
    void NoteBlockDamage(std::uint64_t bid, const char* what);
    // Notes the first unreadable range of the file in [offset, offset + n)
    // (read as zero bytes) under the part being read; true when there is one.
    bool NoteUnreadable(std::uint64_t offset, std::uint64_t n);
    // True when [offset, offset + n), just read, holds bytes the disk could
    // not read: nothing is to be made of what the read gave there. The first
    // such range is noted under the part being read (whenever a log is
    // installed); the check costs nothing while the file reads whole.
    bool BytesUnread(std::uint64_t offset, std::uint64_t n);
    // Checks a block's trailer (trailer: its bytes, in the file's layout)
    // against the block and the stored bytes; notes what fails.
    void CheckBlockTrailer(const BlockDescriptor& block, ByteView stored, ByteView trailer);

    // --- members, in declaration order -------------------------------------------
    PlatformFile m_pstFile;
    PlatformFile m_tempFile;
    BlockDescriptor m_blockDescriptor;
    MessageTarget* m_hProgressWnd = nullptr;
    Bytes* m_pDataBuffer = nullptr;  // owned by the item writers
    std::uint8_t m_bFillDataBuffer = 0;
    std::string m_strBase64;
    std::uint64_t m_pDataBufferPos = 0;  // write position inside *m_pDataBuffer
    std::uint64_t m_nNextNodeIndex = 1;
    std::uint64_t m_nNextBlockRecord = 1;
    std::uint64_t m_nDeletedItemsIndex = 0;
    std::int64_t m_nAdjustment = 0;
    std::uint64_t m_nFileLength = 0;
    std::uint8_t m_b4KPages = 0;
    std::vector<DistListMember> m_distListMembers;
    std::vector<std::u16string> m_multiStrings;
    std::vector<std::u16string> m_multiStringsW;
    std::unordered_map<std::uint64_t, std::int64_t> m_folderMessageCounts;
    std::vector<std::u16string> m_categories;
    std::map<std::uint64_t, std::uint32_t> m_nodeMap;
    std::vector<HeapBlockHit> m_heapBlockHits;
    std::map<std::uint64_t, std::uint64_t> m_blockMap;
    std::map<std::uint64_t, std::uint32_t> m_missingBlocks;
    std::vector<NodeRecord> m_nodes;
    std::array<std::uint8_t, 564> m_header{};
    std::uint8_t& m_nCryptMethod = m_header[513];  // the header's encryption byte
    std::array<std::uint8_t, 24> m_pageTail{};
    std::array<std::uint8_t, 32> m_pageTail4K{};
    std::array<std::uint8_t, 24> m_btEntry{};
    NodeRecord m_nodeScratch;
    BlockRecord m_blockScratch;
    std::unique_ptr<NamedPropertyList> m_ppNamedProps;
    std::unique_ptr<MessageSummary> m_summary;
    BlockDescriptor m_attachmentBlock;
    HeapBlockHit m_heapBlockHit;
    ByteBuffer m_storeRecordKey;
    std::array<std::uint8_t, 24> m_blockTrailer{};
    std::unique_ptr<CurrentItemRecord> m_currentItem;
    std::uint32_t m_nPstFileType = 0;
    std::uint32_t m_bSupportNonEnglish = 0;
    std::uint32_t m_nEncryptionType = 0;
    std::uint32_t m_nExtraOption = 0;
    // The temporary folder the work folder goes in (empty: the user's own),
    // and the reader's hold on that work folder: given back with the reader.
    std::string m_strTempFolderPath;
    WorkFolderHold m_workFolderHold;
    void UseTempFolder(const std::string& base) {
        m_strTempFolderPath = base;
        m_workFolderHold.Hold(base);
    }
    // Outcome of the last item writer (SaveAsEml, SaveMimeBody, SaveAttachment,
    // SaveAsVcf, SaveAsIcs, SaveBodyAsText): 1 written, 0 nothing to write (no
    // file made), -1 failed (no file left).
    // The writers that return a path return it in every case; this tells
    // whether the file is there.
    std::int32_t m_nLastWriteResult = 0;

    // Records of the work file, mirrored in memory so a lookup needs no system
    // call; index k - 1 holds record k.
    std::vector<BlockRecord> m_blockRecords;

    // Writes the records not yet on disk to the work file (one write).
    void FlushBlockRecords();
    // Fills the in-memory records from the work file (after a snapshot load).
    int LoadBlockRecordsFromWorkFile();
    // Shows a reader message (B-tree root failures) through the progress window.
    void ShowReaderMessage(const char16_t* text);

private:
    std::uint64_t m_nRecordsOnDisk = 0;
    std::optional<std::uint8_t> m_fileCryptMethod;
    // Sorted (nid, node index) pairs over m_nodes for the first-match lookups.
    const std::vector<std::pair<std::uint64_t, std::uint32_t>>& NodeLookup();
    // The first record of a node in the node list, or null.
    const NodeRecord* FirstNodeRecord(std::uint64_t nid);
    void NoteUnreadRow(std::uint64_t nid, std::uint64_t bid, const char* what);
    std::unique_ptr<BlockDescriptor> FirstNodeBlock(std::uint64_t nid, std::uint64_t NodeRecord::*field);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> m_nodeLookup;
    std::size_t m_nodeLookupSize = 0;
    const NodeRecord* m_nodeLookupData = nullptr;
    std::uint32_t m_nFileCodePage = 0;  // 0 until FileCodePage has looked
};

class Pst32Class : public PstClass {
public:
    Pst32Class();
    ~Pst32Class() override;

    int ReadHeader(std::uint8_t method) override;
    int BuildNodeIndex() override;
    int WalkNodePage(std::uint64_t pageOffset) override;
    int WalkBlockPage(std::uint64_t pageOffset) override;
    int BuildBlockIndex() override;
    PropertyRowList ParsePropertyBuffer(const NamedPropertyList* names, Bytes buffer,
                                        const SubnodeList* subnodes) override;
    std::int64_t ReadDataTree(const NamedPropertyList* names, std::uint64_t bid, DataSink* sink,
                              std::uint64_t start) override;
    int CompareNameNoCaseN(const std::string& a, const std::u16string& b,
                           std::size_t count) override;
    int CompareNameNoCase(const std::string& a, const std::u16string& b) override;
    int LoadNamedPropertyMap() override;
    bool ReadSubnodeBlock(const BlockDescriptor& block, SubnodeList& list) override;
    const BlockDescriptor* LookupBlock(std::uint64_t bid) override;
    PropertyRowList ReadPropertyBlock(const NamedPropertyList* names, std::uint64_t bid,
                                      const SubnodeList* subnodes) override;
    std::u16string ParseFolderName(const NamedPropertyList* names, Bytes buffer,
                                   const SubnodeList* subnodes) override;
    MessageSummary* ParseMessageSummary(const NamedPropertyList* names, Bytes buffer,
                                        const SubnodeList* subnodes) override;
    int ScanPages(std::uint8_t method) override;
    int ScanBlocks() override;
    std::int64_t FindAdjustmentFactor() override;
    std::u16string SaveAsVcf(ItemRecord* item, const std::u16string& path) override;
    std::u16string SaveAsIcs(ItemRecord* item, const std::u16string& path) override;
    int SaveBodyAsText(ItemRecord* item, const std::u16string& path) override;
    int LoadItemRecord(ItemRecord* item) override;
    std::u16string SaveMimeBody(ItemRecord* item, const std::u16string& path,
                                std::uint64_t parentNid) override;
    // A whole message of an ANSI file (envelope, bodies, attachments, nested
    // items and the RTF body) with its text as stored; returns path.
    std::u16string BuildEmbeddedMessage(ItemRecord* item, const std::u16string& path, std::uint64_t parentNid);

    std::array<std::uint8_t, 512> m_header32{};
    std::array<std::uint8_t, 16> m_pageTail32{};
    std::array<std::uint8_t, 12> m_btEntry32{};
    NodeEntry32 m_nodeEntry32;
    BlockEntry32 m_blockEntry32;
};

// How a message that lost its whole attachment or recipient table says so:
// its flags or its display summaries say there was one.
inline constexpr const char* kAttachmentsMissing =
    "its attachments: its flags say it has some, but its attachment table gives none";
inline constexpr const char* kRecipientsMissing =
    "its recipients: its To, Cc or Bcc names some, but its recipient table gives none";

// How an item whose named properties the file's name-to-id map does not name
// says so.
inline constexpr const char* kUnnamedProperties =
    "its named properties: the file's name-to-id map does not name them";

// How a Deep hit names a part its context refers to and its level lacks:
// the part, then this ("its HTML body cannot be found").
inline constexpr std::string_view kPartNotFound = " cannot be found";

// The part a note on a damaged or lost part names: the text before its first
// ": " ("its HTML body: block 0x1A4 does not match its CRC"), else before
// kPartNotFound ("its HTML body cannot be found"), else the whole note.
inline std::string_view NotedPart(std::string_view note) {
    if (const std::size_t colon = note.find(": "); colon != std::string_view::npos) return note.substr(0, colon);
    if (note.ends_with(kPartNotFound)) return note.substr(0, note.size() - kPartNotFound.size());
    return note;
}

// The part a property value held in a subnode is named by in damage notes:
// "its text body", "its HTML body", "its RTF body", "its attachment data",
// else "its property 0x1234".
std::string ValuePartLabel(std::uint16_t propertyId);

// How damage notes and every save type name an attachment: by its file name,
// "attachment \"a.txt\"" or "embedded item \"b\"", else by its number in the
// item's attachment table, counted from 1 ("attachment 2", "embedded item
// 2"). Reads note an attachment as "attachment N" until its object is read.
std::string AttachmentPartLabel(bool embedded, const std::u16string& name, std::size_t number);

// Installs a damage log on a reader for its lifetime (nothing: reads stop
// noting), restoring the one before.
class DamageScope {
public:
    DamageScope(PstClass& r, DamageLog* log) : m_r(r), m_previous(r.m_pDamageLog), m_label(std::move(r.m_partLabel)) {
        r.m_pDamageLog = log;
        r.m_partLabel.clear();
    }
    ~DamageScope() {
        m_r.m_pDamageLog = m_previous;
        m_r.m_partLabel = std::move(m_label);
    }
    DamageScope(const DamageScope&) = delete;
    DamageScope& operator=(const DamageScope&) = delete;

private:
    PstClass& m_r;
    DamageLog* m_previous;
    std::string m_label;
};

// Names the part of an item being read for the notes of the reader's damage
// log, for its lifetime (an empty label changes nothing). Costs nothing while
// no log is installed.
class PartScope {
public:
    PartScope(PstClass& r, const std::string& label) : m_r(r), m_active(r.m_pDamageLog && !label.empty()) {
        if (!m_active) return;
        m_previous = std::move(r.m_partLabel);
        r.m_partLabel = label;
    }
    ~PartScope() {
        if (m_active) m_r.m_partLabel = std::move(m_previous);
    }
    PartScope(const PartScope&) = delete;
    PartScope& operator=(const PartScope&) = delete;

private:
    PstClass& m_r;
    bool m_active;
    std::string m_previous;
};

// True while reads name the parts of the item they read (a table, an
// attachment) in the damage log: a log is installed and no part is named
// already. Inside a named part (an embedded item, read for the attachment
// that holds it) what is read belongs to that part.
inline bool NamesItemParts(const PstClass& r) { return r.m_pDamageLog && r.m_partLabel.empty(); }
// The label, for PartScope, when reads name the item's parts; else empty.
inline std::string ItemPartLabel(const PstClass& r, std::string label) {
    return NamesItemParts(r) ? std::move(label) : std::string();
}

// Runs body and turns any exception into failure (the operation's own
// failure result). The result type is the body's.
template <class R, class F>
R Guarded(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

}  // namespace qt
