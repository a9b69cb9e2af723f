// A stand-in for the UI Automation client (CUIAutomation) as an in-process COM server, for the
// end-to-end tests under Wine, whose own UI Automation reads no application's text. Registered
// for CUIAutomation's class id by the tests themselves, it answers the helper's calls from a small
// control file the test writes, and appends one line per call to a log beside it.
//
// Its interfaces are laid out here on their own, as C-style tables of methods in the order of the
// published IDL (UIAutomationClient.idl), not from the helper's header: a method the helper calls
// through a wrong slot lands on a method the stand-in did not expect, which logs
// "unexpected INTERFACE slot N" and fails.
//
// FOCUSTAP_UIA_STANDIN names the control file (a Windows path); without it the class is not
// available, as where no UI Automation is installed. The control file is read again at every
// GetFocusedElement; it is a JSON object:
//   "pid"            the focused element's process id
//   "password"       whether it is a password field
//   "textPattern"    whether it has a TextPattern (default true)
//   "ranges"         the selected ranges' texts
//   "hangMs"         how long GetSelection takes to answer, as a hung application (default 0)
//   "focusDelayMs"   how long GetFocusedElement takes (default 0)
//   "notImplemented" the name of a method that answers E_NOTIMPL
#include <windows.h>

#include <array>
#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace {

// Slots, in the IDL's order. IUnknown's three come first in every table.
enum UnknownSlot { kQueryInterface, kAddRef, kRelease, kUnknownSlots };

enum AutomationSlot {
  kCompareElements = kUnknownSlots,
  kCompareRuntimeIds,
  kGetRootElement,
  kElementFromHandle,
  kElementFromPoint,
  kGetFocusedElement,
  // IUIAutomation has about fifty more; the stand-in lays out room for them all, as unexpected.
  kAutomationSlots = 64,
};

enum ElementSlot {
  kSetFocus = kUnknownSlots,
  kGetRuntimeId,
  kFindFirst,
  kFindAll,
  kFindFirstBuildCache,
  kFindAllBuildCache,
  kBuildUpdatedCache,
  kGetCurrentPropertyValue,
  kGetCurrentPropertyValueEx,
  kGetCachedPropertyValue,
  kGetCachedPropertyValueEx,
  kGetCurrentPatternAs,
  kGetCachedPatternAs,
  kGetCurrentPattern,
  kGetCachedPattern,
  kGetCachedParent,
  kGetCachedChildren,
  kCurrentProcessId,
  kCurrentControlType,
  kCurrentLocalizedControlType,
  kCurrentName,
  kCurrentAcceleratorKey,
  kCurrentAccessKey,
  kCurrentHasKeyboardFocus,
  kCurrentIsKeyboardFocusable,
  kCurrentIsEnabled,
  kCurrentAutomationId,
  kCurrentClassName,
  kCurrentHelpText,
  kCurrentCulture,
  kCurrentIsControlElement,
  kCurrentIsContentElement,
  kCurrentIsPassword,
  kCurrentNativeWindowHandle,
  kCurrentItemType,
  kCurrentIsOffscreen,
  kCurrentOrientation,
  kCurrentFrameworkId,
  kCurrentIsRequiredForForm,
  kCurrentItemStatus,
  kCurrentBoundingRectangle,
  kCurrentLabeledBy,
  kCurrentAriaRole,
  kCurrentAriaProperties,
  kCurrentIsDataValidForForm,
  kCurrentControllerFor,
  kCurrentDescribedBy,
  kCurrentFlowsTo,
  kCurrentProviderDescription,
  kCachedProcessId,
  // The same 32 properties cached, then GetClickablePoint.
  kGetClickablePoint = kCachedProcessId + 32,
  kElementSlots,
};

enum TextPatternSlot {
  kRangeFromPoint = kUnknownSlots,
  kRangeFromChild,
  kGetSelection,
  kGetVisibleRanges,
  kDocumentRange,
  kSupportedTextSelection,
  kTextPatternSlots,
};

enum TextRangeArraySlot { kLength = kUnknownSlots, kGetElement, kTextRangeArraySlots };

enum TextRangeSlot {
  kClone = kUnknownSlots,
  kCompare,
  kCompareEndpoints,
  kExpandToEnclosingUnit,
  kFindAttribute,
  kFindText,
  kGetAttributeValue,
  kGetBoundingRectangles,
  kGetEnclosingElement,
  kGetText,
  kMove,
  kMoveEndpointByUnit,
  kMoveEndpointByRange,
  kSelect,
  kAddToSelection,
  kRemoveFromSelection,
  kScrollIntoView,
  kGetChildren,
  kTextRangeSlots,
};

constexpr CLSID kCUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
constexpr IID kIUIAutomation = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
constexpr IID kIUIAutomationElement = {
    0xd22108aa, 0x8ac5, 0x49a5, {0x83, 0x7b, 0x37, 0xbb, 0xb3, 0xd7, 0x59, 0x1e}};
constexpr IID kIUIAutomationTextPattern = {
    0x32eba289, 0x3583, 0x42c9, {0x9c, 0x59, 0x3b, 0x6d, 0x9a, 0x1e, 0x9b, 0x6a}};
constexpr IID kIUIAutomationTextRangeArray = {
    0xce4ae76a, 0xe717, 0x4c98, {0x81, 0xea, 0x47, 0x37, 0x1d, 0x02, 0x8e, 0xb6}};
constexpr IID kIUIAutomationTextRange = {
    0xa543cc6a, 0xf4ae, 0x494b, {0x82, 0x39, 0xc8, 0x14, 0x48, 0x11, 0x87, 0xa8}};
constexpr int kTextPatternId = 10014;

// ---- the control file and the log ----

struct Scene {
  int pid = 0;
  bool password = false;
  bool textPattern = true;
  std::vector<std::wstring> ranges;
  DWORD hangMs = 0;
  DWORD focusDelayMs = 0;
  std::string notImplemented;
};

std::mutex logLock;

std::string controlPath() {
  const char* path = std::getenv("FOCUSTAP_UIA_STANDIN");
  return path ? path : "";
}

void log(const std::string& line) {
  std::lock_guard lock(logLock);
  std::ofstream(controlPath() + ".log", std::ios::app) << line << '\n';
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  std::wstring out(static_cast<std::size_t>(MultiByteToWideChar(
                       CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0)),
                   L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(),
                      static_cast<int>(out.size()));
  return out;
}

// Nothing when the file is missing or not JSON: GetFocusedElement then fails.
bool readScene(Scene& scene) {
  std::ifstream in(controlPath());
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object()) return false;
  scene.pid = j.value("pid", 0);
  scene.password = j.value("password", false);
  scene.textPattern = j.value("textPattern", true);
  for (const auto& r : j.value("ranges", nlohmann::json::array()))
    scene.ranges.push_back(wide(r.get<std::string>()));
  scene.hangMs = j.value("hangMs", 0u);
  scene.focusDelayMs = j.value("focusDelayMs", 0u);
  scene.notImplemented = j.value("notImplemented", "");
  return true;
}

// ---- objects: a table of methods first, as COM lays them out ----

struct Object {
  void* const* table;
  std::atomic<LONG> refs{1};
  const IID* iid;
  Scene scene;    // as read at GetFocusedElement (elements and everything reached from them)
  int index = 0;  // a range's place in the selection
};

Object* self(void* p) { return static_cast<Object*>(p); }

// Logs the call; true when the scene says that this method is not implemented.
bool notImplemented(void* p, const char* method, const std::string& args = "") {
  log(args.empty() ? method : std::string(method) + " " + args);
  return self(p)->scene.notImplemented == method;
}

HRESULT STDMETHODCALLTYPE queryInterface(void* p, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *self(p)->iid)) {
    ++self(p)->refs;
    *out = p;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE addRef(void* p) { return static_cast<ULONG>(++self(p)->refs); }

ULONG STDMETHODCALLTYPE release(void* p) {
  const LONG left = --self(p)->refs;
  if (left == 0) delete self(p);
  return static_cast<ULONG>(left);
}

// A method the helper should never call: which one, in the log.
template <int Interface, int Slot>
HRESULT STDMETHODCALLTYPE unexpected(void*) {
  const char* names[] = {"IUIAutomation", "IUIAutomationElement", "IUIAutomationTextPattern",
                         "IUIAutomationTextRangeArray", "IUIAutomationTextRange"};
  log(std::string("unexpected ") + names[Interface] + " slot " + std::to_string(Slot));
  return E_UNEXPECTED;
}

template <int Interface, std::size_t N, std::size_t... Slot>
std::array<void*, N> unexpectedTable(std::index_sequence<Slot...>) {
  std::array<void*, N> t{reinterpret_cast<void*>(&unexpected<Interface, Slot>)...};
  t[kQueryInterface] = reinterpret_cast<void*>(&queryInterface);
  t[kAddRef] = reinterpret_cast<void*>(&addRef);
  t[kRelease] = reinterpret_cast<void*>(&release);
  return t;
}

template <int Interface, std::size_t N>
std::array<void*, N> table(std::initializer_list<std::pair<int, void*>> methods) {
  auto t = unexpectedTable<Interface, N>(std::make_index_sequence<N>());
  for (const auto& [slot, method] : methods)
    t[static_cast<std::size_t>(slot)] = method;
  return t;
}

template <typename F>
void* fn(F* f) {
  return reinterpret_cast<void*>(f);
}

Object* make(void* const* t, const IID& iid, const Scene& scene, int index = 0) {
  return new Object{t, {1}, &iid, scene, index};
}

// -- IUIAutomationTextRange
HRESULT STDMETHODCALLTYPE getText(void* p, int maxLength, BSTR* text) {
  if (notImplemented(p, "GetText", std::to_string(maxLength))) return E_NOTIMPL;
  if (!text) return E_POINTER;
  std::wstring_view range = self(p)->scene.ranges.at(static_cast<std::size_t>(self(p)->index));
  if (maxLength >= 0 && range.size() > static_cast<std::size_t>(maxLength))
    range = range.substr(0, static_cast<std::size_t>(maxLength));
  *text = SysAllocStringLen(range.data(), static_cast<UINT>(range.size()));
  return *text ? S_OK : E_OUTOFMEMORY;
}

const auto kTextRange = table<4, kTextRangeSlots>({{kGetText, fn(&getText)}});

// -- IUIAutomationTextRangeArray
HRESULT STDMETHODCALLTYPE getLength(void* p, int* length) {
  if (notImplemented(p, "get_Length")) return E_NOTIMPL;
  if (!length) return E_POINTER;
  *length = static_cast<int>(self(p)->scene.ranges.size());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE getElement(void* p, int index, void** range) {
  if (notImplemented(p, "GetElement", std::to_string(index))) return E_NOTIMPL;
  if (!range) return E_POINTER;
  *range = nullptr;
  if (index < 0 || static_cast<std::size_t>(index) >= self(p)->scene.ranges.size())
    return E_INVALIDARG;
  *range = make(kTextRange.data(), kIUIAutomationTextRange, self(p)->scene, index);
  return S_OK;
}

const auto kTextRangeArray =
    table<3, kTextRangeArraySlots>({{kLength, fn(&getLength)}, {kGetElement, fn(&getElement)}});

// -- IUIAutomationTextPattern
HRESULT STDMETHODCALLTYPE getSelection(void* p, void** ranges) {
  if (notImplemented(p, "GetSelection")) return E_NOTIMPL;
  if (!ranges) return E_POINTER;
  if (const DWORD hang = self(p)->scene.hangMs) {
    Sleep(hang);
    log("GetSelection answers");
  }
  *ranges = make(kTextRangeArray.data(), kIUIAutomationTextRangeArray, self(p)->scene);
  return S_OK;
}

const auto kTextPattern = table<2, kTextPatternSlots>({{kGetSelection, fn(&getSelection)}});

// -- IUIAutomationElement
HRESULT STDMETHODCALLTYPE getCurrentPatternAs(void* p, int pattern, REFIID riid, void** out) {
  if (notImplemented(p, "GetCurrentPatternAs", std::to_string(pattern))) return E_NOTIMPL;
  if (!out) return E_POINTER;
  *out = nullptr;
  // As UI Automation answers for a pattern the element does not support: success, and nothing.
  if (pattern != kTextPatternId || !self(p)->scene.textPattern) return S_OK;
  if (!IsEqualIID(riid, kIUIAutomationTextPattern)) {
    log("GetCurrentPatternAs: not the TextPattern's interface");
    return E_NOINTERFACE;
  }
  *out = make(kTextPattern.data(), kIUIAutomationTextPattern, self(p)->scene);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE currentProcessId(void* p, int* pid) {
  if (notImplemented(p, "get_CurrentProcessId")) return E_NOTIMPL;
  if (!pid) return E_POINTER;
  *pid = self(p)->scene.pid;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE currentIsPassword(void* p, BOOL* password) {
  if (notImplemented(p, "get_CurrentIsPassword")) return E_NOTIMPL;
  if (!password) return E_POINTER;
  *password = self(p)->scene.password;
  return S_OK;
}

const auto kElement = table<1, kElementSlots>({{kGetCurrentPatternAs, fn(&getCurrentPatternAs)},
                                               {kCurrentProcessId, fn(&currentProcessId)},
                                               {kCurrentIsPassword, fn(&currentIsPassword)}});

// -- IUIAutomation
HRESULT STDMETHODCALLTYPE getFocusedElement(void* p, void** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  Scene scene;
  if (!readScene(scene)) {
    log("GetFocusedElement: no control file");
    return E_FAIL;
  }
  self(p)->scene = scene;
  if (notImplemented(p, "GetFocusedElement")) return E_NOTIMPL;
  if (scene.focusDelayMs) Sleep(scene.focusDelayMs);
  *element = make(kElement.data(), kIUIAutomationElement, scene);
  return S_OK;
}

const auto kAutomation = table<0, kAutomationSlots>({{kGetFocusedElement, fn(&getFocusedElement)}});

// -- the class factory, a static object
HRESULT STDMETHODCALLTYPE factoryQueryInterface(void* p, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    *out = p;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE factoryAddRef(void*) { return 2; }
ULONG STDMETHODCALLTYPE factoryRelease(void*) { return 1; }

HRESULT STDMETHODCALLTYPE createInstance(void*, IUnknown* outer, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  log("CreateInstance");
  Object* automation = make(kAutomation.data(), kIUIAutomation, Scene{});
  const HRESULT hr = queryInterface(automation, riid, out);
  release(automation);
  return hr;
}
HRESULT STDMETHODCALLTYPE lockServer(void*, BOOL) { return S_OK; }

void* const kFactoryTable[] = {fn(&factoryQueryInterface), fn(&factoryAddRef), fn(&factoryRelease),
                               fn(&createInstance), fn(&lockServer)};
struct {
  void* const* table;
} factory{kFactoryTable};

}  // namespace

extern "C" HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, kCUIAutomation) || controlPath().empty())
    return CLASS_E_CLASSNOTAVAILABLE;
  return factoryQueryInterface(&factory, riid, out);
}

// Never unloaded: a call still hanging in GetSelection runs its code.
extern "C" HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return S_FALSE; }
