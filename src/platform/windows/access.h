// What the Windows backend's accessibility files share: the budget of one snapshot and the
// Edit and RichEdit route (edit.cpp).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/win.h"

namespace platform::access {

enum class Kind { application, window, control };

// One snapshot's messages to its application: when they must be done, and whether one already
// timed out.
struct Session {
  const std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point deadline = created;
  // The first snapshot of its process since the helper started: UI Automation may load and the
  // application build its tree for its first client, so its messages get the first contact's
  // budget.
  bool firstContact = false;
  bool hung = false;
  // The focused element's selection through UI Automation, asked once a snapshot.
  bool uiaAsked = false;
  std::optional<std::string> uiaSelection;
};

// Which text control a window class names.
enum class EditClass { none, edit, richEdit };
EditClass editClass(std::wstring_view className);

// The selected text of an Edit or RichEdit control, line breaks as LF; nothing for another kind
// of window, a password field, an empty selection, or a control that did not answer in time (then
// the session is marked hung).
std::optional<std::string> editSelection(HWND control, Session& s);

// The selection [start, end) of a control, in the control's own character positions, cut out of
// its WM_GETTEXT text. A RichEdit counts a paragraph break as one position where its text holds
// CR LF. Line breaks come out as LF. Empty when the range lies outside the text.
std::wstring selectedPart(std::wstring_view text, unsigned start, unsigned end, EditClass kind);

// `text` with each CR LF and each lone CR turned into LF.
std::wstring withLineFeeds(std::wstring_view text);

// The selected text of the focused element through UI Automation, if it belongs to `pid` and is
// no password field; nothing where UI Automation is not available (Wine 8; a UI Automation that
// does not implement the focused element or its process id, as Wine 10's) or the application did
// not answer by the session's deadline (then the session is marked hung). Runs on a worker thread
// of its own (uia.cpp).
std::optional<std::string> uiaSelection(DWORD pid, Session& s);

// "AXTextArea" for a multi-line text control, "AXTextField" for a single-line one, else
// "AXUnknown".
std::string editRole(HWND control);

}  // namespace platform::access
