// Text: a document's URL, and the selection of the focused element with its embedded objects
// expanded and the toolkits' faults mended (Chromium's offsets after characters outside the BMP,
// VTE's offsets in screen cells). A password field gives nothing.
#include <utf8proc.h>

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/atspi/atspi-private.h"

namespace platform::atspi {

constexpr const char* kText = "org.a11y.atspi.Text";

std::optional<std::string> documentUrl(const ElementImpl* e) {
  auto& urls = e->session->documentUrls;
  if (const auto it = urls.find(e->acc); it != urls.end()) return it->second;
  if (!hasInterface(e, "org.a11y.atspi.Document")) return std::nullopt;
  // Firefox's name for it, and Chromium's, both asked at once.
  const std::vector<dbus::Message> replies = ask(e, [&] {
    return callAll(
        {documentAttributeRequest(e->acc, "DocURL"), documentAttributeRequest(e->acc, "URI")});
  });
  if (e->session->hung) return std::nullopt;
  std::optional<std::string> url;
  for (const dbus::Message& reply : replies)
    if (auto u = stringOfReply(reply.get()); u && !u->empty() && !url) url = std::move(u);
  return urls[e->acc] = url;
}

namespace {

// What the reading of one selection has met: the embedded objects expanded so far, and whether any
// of them was a password field, whose text (bullets, one per character) tells its length: then
// the selection is left out whole.
struct Expansion {
  int embeds = 0;
  bool secret = false;
};

bool isSecret(const ElementImpl* e) { return roleOf(e) == kRolePasswordText; }

std::optional<std::string> selectedPart(const ElementImpl* e, int depth, Expansion& x);

std::string textOf(const ElementImpl* e, int start, int end) {
  return ask(e, [&] { return getText(e->acc, start, end); }).value_or("");
}

// The text of [start, end) of `acc` with each embedded object (U+FFFC) replaced by its own text
// and Firefox's U+FEFF padding removed.
std::string expandedText(const ElementImpl* e, int start, int end, int depth, Expansion& x,
                         std::optional<std::string> read = std::nullopt) {
  const std::string raw = read ? std::move(*read) : textOf(e, start, end);
  if (raw.find("\xEF\xBF\xBC") == std::string::npos &&
      raw.find("\xEF\xBB\xBF") == std::string::npos)
    return raw;
  const bool ht = depth < kMaxEmbedDepth && hasInterface(e, "org.a11y.atspi.Hypertext");
  std::string out;
  int offset = start;  // in characters
  for (const char* p = raw.data(); p < raw.data() + raw.size();) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::string_view ch(p, static_cast<std::size_t>(len));
    if (ch == "\xEF\xBB\xBF") {
      // padding, not text
    } else if (ch == "\xEF\xBF\xBC" && ht && x.embeds < kMaxEmbeds && !x.secret) {
      ++x.embeds;
      const int index = ask(e, [&] { return getLinkIndex(e->acc, offset); });
      const Ref link = index >= 0 ? ask(e, [&] { return getLink(e->acc, index); }) : Ref{};
      const Ref child = link ? ask(e, [&] { return getLinkObject(link, 0); }) : Ref{};
      if (child) {
        const ElementImpl inner{1, child, e->session};
        prefetch(&inner, kWantRole | kWantInterfaces | kWantStates | kWantTextSelection);
        x.secret = x.secret || isSecret(&inner);
        if (!x.secret && hasInterface(&inner, kText)) {
          // A partly selected object (the first or last paragraph of a selection) gives its
          // selected part; one wholly inside the selection gives all of its text.
          if (auto part = selectedPart(&inner, depth + 1, x))
            out += *part;
          else
            out += expandedText(&inner, 0, -1, depth + 1, x);
        }
      }
    } else {
      out.append(ch);
    }
    p += len;
    ++offset;
  }
  return out;
}

// Chromium's editable text (an <input>, a <textarea>, a contenteditable element and its leaves)
// is read in characters, but its selection offsets count none for each character outside the BMP
// before them: such a character and the one after it share an offset. The selection is cut out of
// the text by that count, taking in the characters that share its edges' offsets (Select All
// keeps a leading emoji).
std::optional<std::string> editableSelection(const ElementImpl* e, int start, int end) {
  // Enough text for a selection that ends after three such characters for each other one.
  const int upTo = end > (INT_MAX - 64) / 4 ? -1 : 4 * end + 64;
  const std::string text = textOf(e, 0, upTo);
  std::size_t from = std::string::npos, to = std::string::npos;
  int offset = 0;
  for (std::size_t at = 0;;) {
    if (offset == start && from == std::string::npos) from = at;
    if (offset == end) to = at;
    if (at >= text.size() || offset > end) break;
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    at += len;
    if (len < 4) ++offset;
  }
  if (from == std::string::npos || to == std::string::npos || to <= from) return std::nullopt;
  return text.substr(from, to - from);
}

// Chromium counts a paragraph's selection offsets wrongly after characters outside the BMP, or
// gives it an empty selection, while each text leaf under it carries its own selection rightly:
// then the leaves' selected parts, in order, are the selection.
// `plain`: where the offsets are right, the selected text as read on the way.
std::optional<std::string> chromiumSelection(const ElementImpl* e, int start, int end, Expansion& x,
                                             std::optional<std::string>& plain) {
  if (toolkitOf(e) != "Chromium") return std::nullopt;
  if (end > start) {
    const std::string before = textOf(e, 0, end);
    if (std::none_of(before.begin(), before.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0xF0; })) {
      // No character outside the BMP: offsets count characters, each of at most three bytes.
      std::size_t at = 0;
      for (int n = 0; n < start && at < before.size(); ++n) {
        const auto c = static_cast<unsigned char>(before[at]);
        at += c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
      }
      if (at <= before.size()) plain = before.substr(at);
      return std::nullopt;
    }
    if (hasState(e, kStateEditable)) return editableSelection(e, start, end);
  }
  // A copy: the reads below may add to the same cache.
  const std::vector<Ref> kids = childrenOf(e, kFocusSearchChildren).items;
  // All of them in one round trip, their roles first: no password field's text is asked.
  std::vector<std::pair<Ref, unsigned>> leaves;
  for (const Ref& k : kids)
    leaves.emplace_back(k, kWantRole | kWantInterfaces);
  prefetch(leaves, e->session);
  for (auto& [k, want] : leaves) {
    const ElementImpl leaf{1, k, e->session};
    if (k && isSecret(&leaf)) {
      x.secret = true;
      return std::nullopt;
    }
    want = kWantTextSelection;
  }
  prefetch(leaves, e->session);
  std::optional<std::string> out;
  for (const Ref& k : kids) {
    if (!k) continue;
    const ElementImpl leaf{1, k, e->session};
    if (isSecret(&leaf)) {
      x.secret = true;
      return std::nullopt;
    }
    if (!hasInterface(&leaf, kText)) continue;
    if (const auto& t = textSelectionOf(&leaf); t.count > 0 && t.first) {
      if (const auto [start, end] = *t.first; end > start)
        out = out.value_or("") + textOf(&leaf, start, end);
    }
  }
  return out;
}

// VTE gives a position in a terminal's text as the character offset of its line plus its column
// in screen cells, so each wide character (two cells) before it on its line shifts it by one: with
// any in the text, the columns are counted off the text itself. Konsole (Qt) counts a position as
// its line times the screen's width plus its column, and turns such a range into text itself:
// counted as VTE's, a selection below the first line lay past the end of the text (none at all).
std::optional<std::string> terminalSelection(const ElementImpl* e, int start, int end) {
  if (end <= start || roleOf(e) != kRoleTerminal || toolkitOf(e) == "Qt") return std::nullopt;
  const std::string text = textOf(e, 0, end);
  std::vector<std::size_t> at;  // byte offset of each character, and of the end
  std::vector<int> widths;
  bool wide = false;
  for (std::size_t i = 0; i < text.size();) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + i,
                                    static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    at.push_back(i);
    widths.push_back(cp == '\n' ? -1 : n > 0 ? utf8proc_charwidth(cp) : 1);
    wide = wide || widths.back() > 1;
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
  }
  at.push_back(text.size());
  if (!wide) return std::nullopt;
  const auto characters = static_cast<int>(widths.size());
  // The character at a VTE position: its line starts after the last line feed before it.
  const auto character = [&](int position) {
    int line = std::min(position, characters);
    while (line > 0 && widths[static_cast<std::size_t>(line - 1)] != -1)
      --line;
    int c = line;
    for (int cells = 0; c < characters && widths[static_cast<std::size_t>(c)] != -1; ++c) {
      if (cells >= position - line) break;
      cells += widths[static_cast<std::size_t>(c)];
    }
    return c;
  };
  const int from = character(start), to = std::max(character(end), from);
  return text.substr(at[static_cast<std::size_t>(from)],
                     at[static_cast<std::size_t>(to)] - at[static_cast<std::size_t>(from)]);
}

std::optional<std::string> selectedPart(const ElementImpl* e, int depth, Expansion& x) {
  std::optional<std::string> out;
  const auto& t = textSelectionOf(e);
  if (t.count <= 0) return out;
  if (const auto r = t.first) {
    const auto [start, end] = *r;
    std::optional<std::string> plain;
    out = chromiumSelection(e, start, end, x, plain);
    if (!out && !x.secret) out = terminalSelection(e, start, end);
    if (!out && !x.secret && end > start)
      out = expandedText(e, start, end, depth, x, std::move(plain));
  }
  return out;
}

// WebKitGTK's page offers no text of its own: each paragraph, heading, link and field carries
// its part of the selection. The elements with text are found in one Collection call (WebKit
// names the interface in lower case), in the page's order; the parts are joined a line each, an
// element inside one taken already (a link in its paragraph) adding nothing. One password field
// with a selection leaves the selection out whole.
constexpr int kPageTexts = 256;

std::optional<std::string> pageSelection(const ElementImpl* page) {
  MatchRule rule;
  rule.interfaces = {"text"};
  bool failed = false;
  const std::vector<Ref> found = matches(page, rule, kPageTexts, failed);
  std::optional<std::string> out;
  std::vector<Ref> taken;
  Expansion x;
  for (const Ref& acc : found) {
    if (x.secret || page->session->hung) break;
    const ElementImpl e{1, acc, page->session};
    prefetch(&e, kWantFocus);
    if (!hasInterface(&e, kText) || textSelectionOf(&e).count <= 0) continue;
    if (isSecret(&e)) {
      x.secret = true;
      break;
    }
    // Inside an element taken already?
    bool inside = false;
    Ref up = parentOf(&e);
    for (int level = 0; up && !inside && level < kMaxEmbedDepth; ++level) {
      inside = std::find(taken.begin(), taken.end(), up) != taken.end();
      const ElementImpl step{1, up, page->session};
      up = up == page->acc ? Ref{} : parentOf(&step);
    }
    if (inside) continue;
    if (auto part = selectedPart(&e, 0, x); part && !x.secret) {
      out = out ? *out + "\n" + *part : *part;
      taken.push_back(acc);
    }
  }
  if (x.secret) {
    page->session->secretMet = true;
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::string> selection(const ElementImpl* e) {
  // A password field's text is bullets, one per character: even that tells the length. Nor is a
  // selection read above one (WebKit gives the paragraph that holds a password field the field's
  // selection range).
  if (e->session->secretMet) return std::nullopt;
  if (isSecret(e)) {
    e->session->secretMet = true;
    return std::nullopt;
  }
  if (!hasInterface(e, kText)) {
    if (roleOf(e) == kRoleDocumentWeb && !e->session->hung) return pageSelection(e);
    return std::nullopt;
  }
  Expansion x;
  std::optional<std::string> out = selectedPart(e, 0, x);
  if (x.secret) {
    e->session->secretMet = true;
    return std::nullopt;
  }
  return out;
}

}  // namespace platform::atspi
