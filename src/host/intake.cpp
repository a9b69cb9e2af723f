#include "host/intake.h"

#include <algorithm>
#include <thread>

#include "context/snapshot.h"
#include "detector/detector.h"
#include "host/writer.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace focustap {
namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::thread reader;

}  // namespace

void Framer::Scan::feed(std::string_view s) {
  for (const char c : s) {
    switch (phase) {
    case before:
      if (c == '{')
        phase = inside, depth = 1;
      else if (!isJsonSpace(c))
        phase = never;
      break;
    case inside:
      if (inString) {
        if (escaped)
          escaped = false;
        else if (c == '\\')
          escaped = true;
        else if (c == '"')
          inString = false;
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        deepest = std::max(deepest, ++depth);
      } else if ((c == '}' || c == ']') && --depth == 0) {
        phase = after;
      }
      break;
    case after:
      if (!isJsonSpace(c)) phase = never;
      break;
    case never:
      return;
    }
  }
}

void Framer::Pending::append(std::string_view s) {
  while (!s.empty()) {
    if (blocks_.empty() || blocks_.back().size() >= kBlock) {
      blocks_.emplace_back();
      // The first block grows as a short line needs; later ones are allocated whole, once.
      if (blocks_.size() > 1) blocks_.back().reserve(kBlock);
    }
    std::string& last = blocks_.back();
    const std::size_t n = std::min(s.size(), kBlock - std::min(kBlock, last.size()));
    last.append(s.substr(0, n));
    size_ += n;
    s.remove_prefix(n);
  }
}

std::string Framer::Pending::join(std::string_view more) {
  if (blocks_.size() == 1 && more.empty()) {
    std::string whole = std::move(blocks_.front());
    clear();
    return whole;
  }
  std::string whole;
  whole.reserve(size_ + more.size());
  for (std::string& block : blocks_) {
    whole += block;
    std::string().swap(block);
  }
  whole += more;
  clear();
  return whole;
}

void Framer::Pending::assign(std::string&& whole) {
  clear();
  size_ = whole.size();
  blocks_.push_back(std::move(whole));
}

void Framer::Pending::clear() {
  std::vector<std::string>().swap(blocks_);
  size_ = 0;
}

bool Framer::parseLine(std::string_view line) {
  // A NUL byte is no JSON text anywhere; the parser would stop at it and take what came before.
  if (line.find('\0') != std::string_view::npos) return false;
  if (!utf8::isWellFormed(line)) return false;
  Scan scan;  // only a line that scans as one object can parse as one
  scan.feed(line);
  if (scan.deepest > kMaxNesting) return false;
  try {
    JsonObject j = JsonObject::parse(line.begin(), line.end(), nullptr, false, false);
    if (!j.is_object()) return false;  // arrays, scalars and parse failures (discarded)
    deliver_(std::move(j));
    return true;
  } catch (...) {  // out of memory: the line is lost, the intake goes on
    return false;
  }
}

void Framer::feed(std::string_view chunk) {
  std::size_t pos = 0;
  for (std::size_t lf; (lf = chunk.find('\n', pos)) != std::string_view::npos; pos = lf + 1) {
    const std::string_view piece = chunk.substr(pos, lf - pos);
    if (skipping_) {
      skipping_ = false;
    } else if (pending_.empty()) {
      parseLine(piece);
    } else if (pending_.size() + piece.size() <= kMaxLine) {
      parseLine(pending_.join(piece));
    }
    pending_.clear();
    scan_ = Scan{};
  }
  const std::string_view tail = chunk.substr(pos);
  if (tail.empty() || skipping_) return;
  if (pending_.size() + tail.size() > kMaxLine) {
    skipping_ = true;
    pending_.clear();
    scan_ = Scan{};
    return;
  }
  pending_.append(tail);
  scan_.feed(tail);
  // Whitespace after a whole object that failed to parse cannot mend it: parse once.
  if (scan_.phase == Scan::after && !scan_.tried) {
    scan_.tried = true;
    std::string whole = pending_.join();
    if (parseLine(whole))
      scan_ = Scan{};
    else
      pending_.assign(std::move(whole));
  }
}

void handleMessage(const JsonObject& message) {
  if (const auto it = message.find("watch"); it != message.end() && it->is_string())
    setWatched(it->get_ref<const std::string&>());
  if (const auto it = message.find("front"); it != message.end()) {
    JsonObject reply = JsonObject::object();
    reply["front"] = front();
    reply["id"] = *it;
    emit(reply);
  }
  if (const auto it = message.find("prompt"); it != message.end() && it->is_string() && *it == "ax")
    platform::promptForTrust();
}

void startReader() {
  reader = std::thread([] {
    Framer framer(
        [](JsonObject&& m) { platform::postJob([m = std::move(m)] { handleMessage(m); }); });
    std::string buffer(64 * 1024, '\0');
    for (;;) {
      const long n = platform::readInput(buffer.data(), buffer.size());
      if (n == 0) break;  // end of input
      if (n < 0) break;   // the input is unusable for good; end as at its end
      framer.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    // Queued behind every command already read, so each is carried out and answered first.
    platform::postJob([] { platform::stopMainLoop(); });
  });
}

void joinReader() {
  if (reader.joinable()) reader.join();
}

}  // namespace focustap
