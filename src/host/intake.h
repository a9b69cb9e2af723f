// Command intake. A reader thread of its own reads standard input, splits it into lines and
// parses them; each command object is posted to the main thread and carried out there by
// handleMessage, in the order read. End of input stops the main loop once every command read
// before it has been carried out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/json.h"

namespace focustap {

// Longest line kept; a longer one is skipped up to its line feed without being held.
inline constexpr std::size_t kMaxLine = std::size_t{64} << 20;
// Deepest nesting of arrays and objects a command may have: writing a value back is recursive,
// so a line of a million brackets must not reach the writer.
inline constexpr int kMaxNesting = 512;

// Turns chunks of bytes into command objects. Lines end at every LF (a CR before it is JSON
// whitespace); a line that arrives in several chunks is joined first. The text after the last LF
// waits for the next chunk, unless it is by itself one whole JSON object, which is delivered at
// once (a host may write one command with no line end). Each line is checked for UTF-8 on its
// own and must be exactly one JSON object; anything else is dropped silently.
class Framer {
public:
  using Deliver = std::function<void(JsonObject&&)>;
  explicit Framer(Deliver deliver) : deliver_(std::move(deliver)) {}
  void feed(std::string_view chunk);

private:
  // Follows the waiting text byte by byte, so that whether it is one whole object is known
  // without parsing it again on every chunk.
  struct Scan {
    enum Phase : unsigned char { before, inside, after, never } phase = before;
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false, tried = false;
    void feed(std::string_view s);
  };
  // The text of an unfinished line, in blocks of at most kBlock bytes, so that growing it never
  // copies what it holds: a line skipped for being too long peaks near kMaxLine, not twice it.
  class Pending {
  public:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    void append(std::string_view s);
    // The whole text followed by `more`; the blocks are freed while they are copied.
    std::string join(std::string_view more = {});
    void assign(std::string&& whole);
    void clear();

  private:
    std::vector<std::string> blocks_;
    std::size_t size_ = 0;
  };
  bool parseLine(std::string_view line);

  Deliver deliver_;
  Pending pending_;
  Scan scan_;
  bool skipping_ = false;  // inside a line longer than kMaxLine
};

// Starts the reader thread. Call once, before the main loop runs.
void startReader();

// Waits for the reader thread after the main loop has returned.
void joinReader();

// Carries out one command: "watch", then "front" (writes the snapshot reply), then "prompt".
void handleMessage(const JsonObject& message);

}  // namespace focustap
