// pstgen: writes a PST file with the fixture builder.
//
//   pstgen OUT.pst [--layout ansi|unicode|4k] [--encoding none|permute|cyclic]
//          [--folders N] [--messages N] [--body-size N] [--attachment-size N]
//          [--seed N] [--depth N] [--damage KIND[:N]]...
//
// --depth N makes N folders in one chain, each inside the one before (in
// place of --folders), with one more message in the deepest.
//
// Messages are spread evenly over the folders and made while the file is
// written, so large files need little memory. Damage kinds: zero-nbt-root,
// zero-bbt-root, zero-page:OFFSET, truncate:N, prepend:N, remove:N,
// nbt-self-loop, bbt-self-loop, data-tree-self-loop, drop-block:BID.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/pst_builder.h"
#include "platform/text.h"

using namespace qt::fixtures;

namespace {

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "pstgen: %s\n"
                 "usage: pstgen OUT.pst [--layout ansi|unicode|4k] [--encoding none|permute|cyclic]\n"
                 "       [--folders N] [--messages N] [--body-size N] [--attachment-size N] [--seed N]\n"
                 "       [--depth N]\n"
                 "       [--damage zero-nbt-root|zero-bbt-root|zero-page:OFF|truncate:N|prepend:N|\n"
                 "                 remove:N|nbt-self-loop|bbt-self-loop|data-tree-self-loop|drop-block:BID]\n",
                 why);
    std::exit(2);
}

std::uint64_t Number(const std::string& s) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (s.empty() || *end) Usage(("not a number: " + s).c_str());
    return v;
}

Damage ParseDamage(const std::string& arg) {
    const auto colon = arg.find(':');
    const std::string kind = arg.substr(0, colon);
    const std::uint64_t n = colon == std::string::npos ? 0 : Number(arg.substr(colon + 1));
    if (kind == "zero-nbt-root") return Damage::ZeroNbtRoot();
    if (kind == "zero-bbt-root") return Damage::ZeroBbtRoot();
    if (kind == "zero-page") return Damage::ZeroPageAt(n);
    if (kind == "truncate") return Damage::Truncate(n);
    if (kind == "prepend") return Damage::Prepend(n);
    if (kind == "remove") return Damage::Remove(n);
    if (kind == "nbt-self-loop") return Damage::NbtSelfLoop();
    if (kind == "bbt-self-loop") return Damage::BbtSelfLoop();
    if (kind == "data-tree-self-loop") return Damage::DataTreeSelfLoop();
    if (kind == "drop-block") return Damage::DropBlock(n);
    Usage(("unknown damage: " + arg).c_str());
}

// Deterministic filler text from a 64-bit state.
class Words {
public:
    explicit Words(std::uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::u16string Text(std::size_t chars) {
        static const char* const kWords[] = {"mail", "recovery", "folder", "message", "the", "of",
                                             "report", "quarterly", "meeting", "agenda", "please",
                                             "review", "attached", "draft", "budget", "and"};
        std::u16string out;
        out.reserve(chars + 16);
        while (out.size() < chars) {
            const char* w = kWords[Next() % 16];
            for (const char* p = w; *p; ++p) out.push_back(static_cast<char16_t>(*p));
            out.push_back(out.size() % 71 < 8 ? u'\n' : u' ');
        }
        out.resize(chars);
        return out;
    }
    qt::Bytes Data(std::size_t n) {
        qt::Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i % 64 < 48) ? Next() : i);
        return b;
    }
    std::uint64_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }

private:
    std::uint64_t m_state;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') Usage("no output file");
    const std::string out = argv[1];
    BuilderOptions options;
    std::size_t folders = 3, messages = 10, bodySize = 400, attachmentSize = 0, depth = 0;
    std::vector<Damage> damage;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(("missing value for " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--layout") {
            const std::string v = value();
            if (v == "ansi") options.layout = Layout::Ansi;
            else if (v == "unicode") options.layout = Layout::Unicode;
            else if (v == "4k") options.layout = Layout::Unicode4k;
            else Usage(("unknown layout: " + v).c_str());
        } else if (arg == "--encoding") {
            const std::string v = value();
            if (v == "none") options.encoding = Encoding::None;
            else if (v == "permute") options.encoding = Encoding::Permute;
            else if (v == "cyclic") options.encoding = Encoding::Cyclic;
            else Usage(("unknown encoding: " + v).c_str());
        } else if (arg == "--folders") {
            folders = Number(value());
        } else if (arg == "--messages") {
            messages = Number(value());
        } else if (arg == "--body-size") {
            bodySize = Number(value());
        } else if (arg == "--attachment-size") {
            attachmentSize = Number(value());
        } else if (arg == "--depth") {
            depth = Number(value());
        } else if (arg == "--seed") {
            options.seed = Number(value());
        } else if (arg == "--damage") {
            damage.push_back(ParseDamage(value()));
        } else {
            Usage(("unknown option: " + arg).c_str());
        }
    }
    if (folders == 0) Usage("--folders must be at least 1");
    options.recordBlocks = false;
    if (options.layout == Layout::Unicode4k) options.compressLevel = 1;  // speed over size

    const auto start = std::chrono::steady_clock::now();
    PstBuilder b(options);
    for (const Damage& d : damage) b.AddDamage(d);
    const std::uint64_t seed = options.seed;
    if (depth) folders = depth;
    Nid parent = PstBuilder::kIpmSubtree;
    for (std::size_t f = 0; f < folders; ++f) {
        const Nid folder = b.AddFolder(parent, u"Folder " + qt::U16(std::to_string(f + 1)));
        if (depth) parent = folder;
        const std::size_t count = messages / folders + (f < messages % folders ? 1 : 0);
        b.AddGeneratedMessages(folder, count, [=](std::size_t i) {
            Words words(seed ^ (f << 32) ^ i);
            MessageData m;
            m.subject = u"Message " + qt::U16(std::to_string(i + 1)) + u" in folder " +
                        qt::U16(std::to_string(f + 1));
            if (i % 5 == 1) m.subjectPrefix = u"RE: ";
            m.senderName = u"Sender " + qt::U16(std::to_string(i % 17));
            m.senderEmail = u"sender" + qt::U16(std::to_string(i % 17)) + u"@example.com";
            m.recipients.push_back({u"Recipient", u"recipient@example.com", 1, {}});
            m.body = words.Text(bodySize);
            if (attachmentSize)
                m.attachments.push_back({u"file" + qt::U16(std::to_string(i)) + u".bin",
                                         words.Data(attachmentSize), u"application/octet-stream", {}});
            return m;
        });
    }
    if (depth) {
        MessageData m;
        m.subject = u"Bottom of " + qt::U16(std::to_string(depth)) + u" folders";
        m.senderName = u"Deep Sender";
        m.senderEmail = u"deep@example.com";
        m.body = u"The message in the deepest folder.";
        b.AddMessage(parent, m);
    }
    try {
        b.BuildToFile(out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pstgen: %s\n", e.what());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "pstgen: wrote %s (%llu bytes, %zu messages) in %.2f s\n", out.c_str(),
                 static_cast<unsigned long long>(b.Info().fileSize + b.Info().shift), b.Info().messages.size(),
                 seconds);
    return 0;
}
