// The selection of Edit and RichEdit controls in other applications, through their own messages:
// EM_GETSEL for the range, WM_GETTEXTLENGTH and WM_GETTEXT for the text. The system copies these
// messages' arguments between processes. Controls are recognised by their window class: other
// windows (a list box) answer EM_GETSEL too, with a made-up range.
#include <algorithm>
#include <cwctype>

#include "platform/windows/access.h"

namespace platform::access {
namespace {

// Longest text read out of one control, in UTF-16 units.
constexpr LRESULT kMaxText = 16 << 20;

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// One message within what is left of the budget. False when it timed out or the window is gone;
// a timeout marks the session hung.
bool send(Session& s, HWND w, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR& result) {
  if (s.hung) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        s.deadline - std::chrono::steady_clock::now())
                        .count();
  if (left < 1) {
    s.hung = true;
    return false;
  }
  SetLastError(0);
  if (SendMessageTimeoutW(w, msg, wp, lp, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                          static_cast<UINT>(left), &result))
    return true;
  // A timeout, or a thread the system already takes for hung (SMTO_ABORTIFHUNG).
  const DWORD error = GetLastError();
  if (error == ERROR_TIMEOUT || error == 0) s.hung = true;
  return false;
}

}  // namespace

EditClass editClass(std::wstring_view name) {
  if (equalsIgnoringCase(name, L"Edit")) return EditClass::edit;
  // RichEdit (1.0), RichEdit20A/W (2.0 and 3.0), RICHEDIT50W (4.1 and later).
  if (name.size() >= 8 && equalsIgnoringCase(name.substr(0, 8), L"RichEdit"))
    return EditClass::richEdit;
  return EditClass::none;
}

std::wstring selectedPart(std::wstring_view text, unsigned start, unsigned end, EditClass kind) {
  if (start >= end) return {};
  // Walk the text counting the control's positions; CR LF is one position in a RichEdit.
  std::wstring raw;
  unsigned pos = 0;
  std::size_t i = 0;
  while (i < text.size() && pos < end) {
    const bool crlf = text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n';
    const std::size_t step = crlf && kind == EditClass::richEdit ? 2 : 1;
    if (pos >= start) raw.append(text.substr(i, step));
    i += step;
    ++pos;
  }
  if (pos < end) return {};  // the range reaches past the text: it changed meanwhile
  return withLineFeeds(raw);
}

std::wstring withLineFeeds(std::wstring_view raw) {
  // Line breaks as LF, as on the other platforms.
  std::wstring out;
  out.reserve(raw.size());
  for (std::size_t j = 0; j < raw.size(); ++j) {
    if (raw[j] == L'\r') {
      out += L'\n';
      if (j + 1 < raw.size() && raw[j + 1] == L'\n') ++j;
    } else {
      out += raw[j];
    }
  }
  return out;
}

std::optional<std::string> editSelection(HWND control, Session& s) {
  const EditClass kind = editClass(win::className(control));
  if (kind == EditClass::none) return std::nullopt;
  // Never read out of a password field.
  if (GetWindowLongPtrW(control, GWL_STYLE) & ES_PASSWORD) return std::nullopt;
  DWORD start = MAXDWORD, end = MAXDWORD;
  DWORD_PTR packed = 0;
  if (!send(s, control, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end),
            packed))
    return std::nullopt;
  if (start == MAXDWORD || end == MAXDWORD) {  // the pointers were not filled: the packed form
    start = LOWORD(packed);
    end = HIWORD(packed);
  }
  if (start >= end) return std::nullopt;
  DWORD_PTR length = 0;
  if (!send(s, control, WM_GETTEXTLENGTH, 0, 0, length) || length == 0 ||
      static_cast<LRESULT>(length) > kMaxText)
    return std::nullopt;
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!send(s, control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), copied))
    return std::nullopt;
  text.resize(std::min<std::size_t>(copied, length));
  const std::wstring part = selectedPart(text, start, end, kind);
  if (part.empty()) return std::nullopt;
  return win::narrow(part);
}

std::string editRole(HWND control) {
  if (editClass(win::className(control)) == EditClass::none) return "AXUnknown";
  return GetWindowLongPtrW(control, GWL_STYLE) & ES_MULTILINE ? "AXTextArea" : "AXTextField";
}

}  // namespace platform::access
