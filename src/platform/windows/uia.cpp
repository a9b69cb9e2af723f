// UI Automation: the selection of the focused element in applications whose controls are no
// Edit or RichEdit (browsers, Office, WPF, UWP), read on a worker thread of its own in the
// multithreaded apartment, since a call into a hung application has no timeout of its own. The
// snapshot waits for it at most until its deadline. Wine 8 has no UI Automation: there the first
// ask finds no CUIAutomation class and every later ask returns at once. Wine 10 has the class but
// not the calls: the first call that answers E_NOTIMPL ends the asking in the same way.
#include "platform/windows/uia.h"

#include <atomic>
#include <memory>

#include "platform/windows/access.h"
#include "platform/windows/worker.h"

namespace platform::uia {
namespace {

// One reference to a COM object, released when its holder goes.
template <typename T>
class Com {
public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  T** out() { return &p_; }
  void** outVoid() { return reinterpret_cast<void**>(&p_); }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  T* p_ = nullptr;
};

// A BSTR freed when its holder goes.
struct Bstr {
  BSTR s = nullptr;
  ~Bstr() { SysFreeString(s); }
};

// UTF-16 units read of one selection: more than the snapshot keeps (20000 characters, each one
// or more units), so that it is the snapshot that cuts.
constexpr int kMaxSelectionUnits = 80000;

// Set on the worker's thread only; `unavailable` is read by the snapshots too.
IUIAutomation* automation = nullptr;
std::atomic<bool> unavailable{false};

win::Worker& worker() {
  static win::Worker w(
      [] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(CoCreateInstance(kCLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                                    kIID_IUIAutomation, reinterpret_cast<void**>(&automation))))
          unavailable = true;
      },
      [] {
        if (automation) automation->Release();
        CoUninitialize();
      });
  return w;
}

// Whether a call that UI Automation answers itself failed: the focused element, and its process
// id, which comes from the window the element lives in. One it does not implement (Wine 10,
// stripped-down Windows editions) will not be implemented later either: UI Automation is then not
// asked again for the helper's life, rather than every snapshot paying for the calls up to it.
// The element's other properties and its patterns come from the application's provider: one
// application's E_NOTIMPL there says nothing of the others, and only fails that snapshot.
bool coreFailed(HRESULT hr) {
  if (hr == E_NOTIMPL) unavailable = true;
  return FAILED(hr);
}

// On the worker: the focused element's selected text, if the element belongs to `pid`.
std::optional<std::string> readSelection(DWORD pid) {
  if (!automation || unavailable) return std::nullopt;
  Com<IUIAutomationElement> focused;
  if (coreFailed(automation->GetFocusedElement(focused.out())) || !focused) return std::nullopt;
  int owner = 0;
  if (coreFailed(focused->get_CurrentProcessId(&owner)) || static_cast<DWORD>(owner) != pid)
    return std::nullopt;
  BOOL password = TRUE;  // unknown counts as a password field: never read it
  if (FAILED(focused->get_CurrentIsPassword(&password)) || password) return std::nullopt;
  Com<IUIAutomationTextPattern> text;
  if (FAILED(focused->GetCurrentPatternAs(kTextPatternId, kIID_IUIAutomationTextPattern,
                                          text.outVoid())) ||
      !text)
    return std::nullopt;
  Com<IUIAutomationTextRangeArray> ranges;
  int count = 0;
  if (FAILED(text->GetSelection(ranges.out())) || !ranges || FAILED(ranges->get_Length(&count)))
    return std::nullopt;
  std::wstring selected;
  int left = kMaxSelectionUnits;
  for (int i = 0; i < count && left > 0; ++i) {
    Com<IUIAutomationTextRange> range;
    Bstr part;
    if (FAILED(ranges->GetElement(i, range.out())) || !range ||
        FAILED(range->GetText(left, &part.s)) || !part.s)
      continue;
    const std::wstring_view piece(part.s, SysStringLen(part.s));
    if (!selected.empty() && !piece.empty()) selected += L'\n';
    selected += piece;
    left -= static_cast<int>(piece.size());
  }
  if (selected.empty()) return std::nullopt;
  return win::narrow(access::withLineFeeds(selected));
}

}  // namespace

}  // namespace platform::uia

namespace platform::access {

std::optional<std::string> uiaSelection(DWORD pid, Session& s) {
  using namespace uia;
  // Not while an earlier snapshot's call into a hung application still waits: it is not this
  // snapshot's application that failed to answer.
  if (unavailable || s.hung || worker().busy()) return std::nullopt;
  auto result = std::make_shared<std::optional<std::string>>();
  if (!worker().run([pid, result] { *result = readSelection(pid); }, s.deadline)) {
    s.hung = true;  // still running: the application did not answer in time
    return std::nullopt;
  }
  return std::move(*result);
}

}  // namespace platform::access
