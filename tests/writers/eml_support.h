// EML files as Python's email package (policy.default) reads them: decoded
// header texts, the parsed From address, the Date instant, every part with its
// type, file name and decoded payload, and nested messages as trees.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "mime_support.h"

namespace qt::test {

struct EmlMessage;

// One part at one level of a message, built from a "P" line of the script; for a message/rfc822
// part the payload stays empty and the content goes into nested, which the following "M" line one
// level deeper fills.
struct EmlPart {
    std::string type;
    std::optional<std::string> name;
    // The part's decoded bytes, read back from the payload file the script wrote; empty when
    // Python gave no payload.
    Bytes payload;
    std::unique_ptr<EmlMessage> nested;  // message/rfc822
};

struct EmlMessage {
    // Each is nullopt when the script printed '~' (a missing header); subject, to and cc are the
    // raw header texts after RFC 2047 decoding, fromName and fromAddress the first mailbox of
    // From.
    std::optional<std::string> subject, fromName, fromAddress, to, cc;
    // The mailboxes of To, CC and BCC as policy.default parses them, each
    // {display name, address}; a group without members gives its name and an
    // empty address.
    std::vector<std::pair<std::string, std::string>> toList, ccList, bccList;
    // Unix seconds from the Date header, truncated by Python's int(); nullopt when there is no
    // Date or it has no datetime.
    std::optional<long long> date;
    // The count of policy.default's defects for this message only, not its parts.
    int defects = 0;
    // Only the direct parts, in the order iter_parts gives them; parts of a nested message live in
    // its own tree.
    std::vector<EmlPart> parts;

    // The parts of a type at this level.
    std::vector<const EmlPart*> PartsOf(const std::string& type) const {
        // The pointers point into parts, so they hold only while parts is not changed and the
        // message is alive.
        std::vector<const EmlPart*> out;
        for (const EmlPart& p : parts)
            if (p.type == type) out.push_back(&p);
        return out;
    }
};

// Each output line is a word list: "F path" starts a file, "M depth ..." a message, "P depth type
// name payload" a part. Text is printed as 'x' plus the hex of its UTF-8 bytes, or '~' for None,
// so no field holds a blank. Payload files are numbered across all files in one run.
inline constexpr const char* kEmlScript = R"(
import email, sys
from email import policy
from email.header import decode_header, make_header

def enc(s):
    return '~' if s is None else 'x' + s.encode('utf-8', 'surrogateescape').hex()

def raw(msg, name):
    for k, v in msg.raw_items():
        if k.lower() == name.lower():
            try:
                return str(make_header(decode_header(str(v))))
            except Exception:
                return str(v)
    return None

def addrlist(msg, name):
    try:
        h = msg[name]
        if h is None:
            return None
        items = []
        for g in h.groups:
            if g.display_name is not None and not g.addresses:
                items.append(g.display_name + '\t')
            for a in g.addresses:
                items.append((a.display_name or '') + '\t' + a.addr_spec)
        return '\n'.join(items)
    except Exception:
        return None

out, count = [], 0
def walk(msg, depth, folder):
    global count
    ts, fn, fa = '~', None, None
    try:
        if msg['date'] is not None and msg['date'].datetime is not None:
            ts = str(int(msg['date'].datetime.timestamp()))
    except Exception:
        pass
    try:
        f = msg['from']
        if f is not None and f.addresses:
            fn, fa = f.addresses[0].display_name, f.addresses[0].addr_spec
    except Exception:
        pass
    out.append(' '.join(['M', str(depth), enc(raw(msg, 'subject')), enc(fn), enc(fa), enc(raw(msg, 'to')),
                         enc(raw(msg, 'cc')), ts, str(len(msg.defects)), enc(addrlist(msg, 'to')),
                         enc(addrlist(msg, 'cc')), enc(addrlist(msg, 'bcc'))]))
    for part in msg.iter_parts():
        ct = part.get_content_type()
        try:
            name = part.get_filename()
        except Exception:
            name = None
        if ct == 'message/rfc822':
            out.append(' '.join(['P', str(depth), ct, enc(name), '~']))
            walk(part.get_content(), depth + 1, folder)
        else:
            count += 1
            path = f'{folder}/payload{count}'
            open(path, 'wb').write(part.get_payload(decode=True) or b'')
            out.append(' '.join(['P', str(depth), ct, enc(name), path]))

folder = sys.argv[1]
for path in sys.argv[2:]:
    out.append('F ' + path)
    walk(email.message_from_bytes(open(path, 'rb').read(), policy=policy.default), 0, folder)
print('\n'.join(out))
)";

// Skips the leading 'x' and reads two hex digits per byte: "x4142" gives "AB", "x" gives an empty
// string, while '~' or a missing word gives nullopt.
inline std::optional<std::string> DecodeField(const std::string& f) {
    if (f == "~" || f.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < f.size(); i += 2) out.push_back(static_cast<char>(std::stoi(f.substr(i, 2), nullptr, 16)));
    return out;
}

// Reads the files with Python; a map from each path to its message tree.
// Empty when Python fails (its output goes to *log).
inline std::map<std::string, EmlMessage> ReadEmlFiles(const std::vector<std::string>& paths, std::string* log) {
    std::map<std::string, EmlMessage> result;
    const std::string folder = TempDir();
    std::string args = "'" + folder + "'";
    for (const std::string& p : paths) args += " '" + p + "'";
    std::string out;
    // On a nonzero exit the map stays empty and the output goes to *log only if log is non-null.
    if (RunPython(kEmlScript, args, &out) != 0) {
        if (log) *log = out;
        return result;
    }
    std::istringstream in(out);
    std::string line;
    EmlMessage* top = nullptr;
    // stack[d] is the message at depth d of the file being read.
    std::vector<EmlMessage*> stack;  // the message at each depth
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "F") {
            // Everything after "F " is the key, so a path with blanks keeps them.
            std::string path = line.substr(2);
            top = &result[path];
            stack.clear();
            continue;
        }
        // Lines before the first "F" are skipped.
        if (!top) continue;
        int depth = 0;
        words >> depth;
        if (tag == "M") {
            std::string subject, fromName, fromAddress, to, cc, date;
            EmlMessage* m = top;
            if (depth > 0) {
                // A nested message belongs to the last part of its parent, the rfc822 part the
                // script printed just before recursing; without such a parent the line is skipped.
                if (static_cast<int>(stack.size()) < depth || stack[depth - 1]->parts.empty()) continue;
                EmlPart& holder = stack[depth - 1]->parts.back();
                holder.nested = std::make_unique<EmlMessage>();
                m = holder.nested.get();
            }
            std::string toList, ccList, bccList;
            // The fields come in the order the script joins them; defects is read straight into
            // the message.
            words >> subject >> fromName >> fromAddress >> to >> cc >> date >> m->defects >> toList >> ccList >> bccList;
            auto split = [](const std::optional<std::string>& list) {
                std::vector<std::pair<std::string, std::string>> out;
                std::istringstream lines(list.value_or(""));
                for (std::string one; std::getline(lines, one);) {
                    const std::size_t tab = one.find('\t');
                    out.emplace_back(one.substr(0, tab), tab == std::string::npos ? "" : one.substr(tab + 1));
                }
                return out;
            };
            m->toList = split(DecodeField(toList));
            m->ccList = split(DecodeField(ccList));
            m->bccList = split(DecodeField(bccList));
            m->subject = DecodeField(subject);
            m->fromName = DecodeField(fromName);
            m->fromAddress = DecodeField(fromAddress);
            m->to = DecodeField(to);
            m->cc = DecodeField(cc);
            if (date != "~") m->date = std::stoll(date);
            // Cutting the stack to depth before pushing makes stack[depth] this message and drops
            // deeper entries left by an earlier sibling.
            stack.resize(static_cast<std::size_t>(depth));
            stack.push_back(m);
        } else if (tag == "P") {
            // A part is kept only when a message is open at its depth.
            if (static_cast<int>(stack.size()) <= depth) continue;
            std::string type, name, payload;
            words >> type >> name >> payload;
            EmlPart part;
            part.type = type;
            part.name = DecodeField(name);
            // '~' marks an rfc822 part, which has no payload file.
            if (payload != "~") {
                const std::string data = ReadText(payload);
                part.payload.assign(data.begin(), data.end());
            }
            stack[depth]->parts.push_back(std::move(part));
        }
    }
    return result;
}

inline EmlMessage ReadEmlFile(const std::string& path, std::string* log = nullptr) {
    auto all = ReadEmlFiles({path}, log);
    auto it = all.find(path);
    // An empty message when Python failed or the path was not printed exactly as given.
    return it == all.end() ? EmlMessage{} : std::move(it->second);
}

inline std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace qt::test
