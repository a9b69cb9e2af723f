// Which applications get their accessibility tree woken, and how; waking them when they become
// active.
//
// Chromium-based browsers and Firefox build their tree only for a client that sets
// AXEnhancedUserInterface (as VoiceOver does); Electron applications only for one that sets
// AXManualAccessibility. Both build it asynchronously, after the write. The enhanced interface
// also changes how an application animates and places its windows, and stays set until it quits,
// so it is set on those browsers alone and never on another application; Electron's own
// attribute asks for the tree alone. Neither is ever set back: the tree is wanted again at the
// next snapshot, and another client (VoiceOver) may have set it too.
#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/macos/cf.h"
#include "platform/macos/wake.h"
#include "platform/platform.h"

// Receives NSWorkspace's notices of an application becoming active, on the main thread.
@interface FTActivationObserver : NSObject
- (void)applicationDidActivate:(NSNotification*)notification;
@end

namespace platform {
namespace {

enum class Wake { none, enhancedInterface, manualAccessibility };

// The browsers that need the enhanced interface, by bundle identifier: Chromium's own builds and
// those of the browsers made from it, and Firefox's.
constexpr std::string_view kEnhancedInterfaceBundles[] = {
    "com.google.Chrome",
    "com.google.Chrome.beta",
    "com.google.Chrome.dev",
    "com.google.Chrome.canary",
    "org.chromium.Chromium",
    "com.microsoft.edgemac",
    "com.microsoft.edgemac.Beta",
    "com.microsoft.edgemac.Dev",
    "com.microsoft.edgemac.Canary",
    "com.brave.Browser",
    "com.brave.Browser.beta",
    "com.brave.Browser.nightly",
    "com.vivaldi.Vivaldi",
    "com.operasoftware.Opera",
    "company.thebrowser.Browser",
    "org.mozilla.firefox",
    "org.mozilla.firefoxdeveloperedition",
    "org.mozilla.nightly",
};

// The wait for one write, as a snapshot's: a hung application holds the main thread no longer.
constexpr float kWakeTimeout = 0.25f;

// Bundle identifiers compare without regard to ASCII case.
bool sameIdentifier(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Wake wakeFor(NSRunningApplication* app) {
  if (!app) return Wake::none;
  if (NSString* bundle = app.bundleIdentifier) {
    const std::string id = cf::text((__bridge CFStringRef)bundle);
    for (const std::string_view known : kEnhancedInterfaceBundles)
      if (sameIdentifier(id, known)) return Wake::enhancedInterface;
  }
  // Every Electron application carries the framework inside its bundle, whatever its name.
  NSURL* electron = [app.bundleURL
      URLByAppendingPathComponent:@"Contents/Frameworks/Electron Framework.framework"];
  if (electron && [electron checkResourceIsReachableAndReturnError:nil])
    return Wake::manualAccessibility;
  return Wake::none;
}

// The result is of no use: an application that does not know the attribute refuses it.
void wake(AXUIElementRef application, Wake how) {
  if (how == Wake::none) return;
  const cf::Ref<CFStringRef> name = cf::string(
      how == Wake::enhancedInterface ? "AXEnhancedUserInterface" : "AXManualAccessibility");
  AXUIElementSetAttributeValue(application, name.get(), kCFBooleanTrue);
}

// Held for the life of the process: the notification center keeps no reference of its own.
FTActivationObserver* activationObserver = nil;

}  // namespace

// The application is the process's: the running application tells what it is.
void wakeAccessibilityTree(const Element& application) {
  if (!application) return;
  const auto element = static_cast<AXUIElementRef>(static_cast<const void*>(application.get()));
  pid_t pid = 0;
  if (AXUIElementGetPid(element, &pid) != kAXErrorSuccess || pid <= 0) return;
  Wake how = Wake::none;
  @autoreleasepool {
    how = wakeFor([NSRunningApplication runningApplicationWithProcessIdentifier:pid]);
  }
  wake(element, how);
}

namespace macos {

void wakeTreesOnActivation() {
  if (activationObserver) return;
  activationObserver = [[FTActivationObserver alloc] init];
  [[NSWorkspace sharedWorkspace].notificationCenter
      addObserver:activationObserver
         selector:@selector(applicationDidActivate:)
             name:NSWorkspaceDidActivateApplicationNotification
           object:nil];
}

}  // namespace macos
}  // namespace platform

@implementation FTActivationObserver
- (void)applicationDidActivate:(NSNotification*)notification {
  using namespace platform;
  @autoreleasepool {
    // Nothing is touched without the permission; asked each time, as it can change any time.
    if (!AXIsProcessTrusted()) return;
    NSRunningApplication* app = notification.userInfo[NSWorkspaceApplicationKey];
    const Wake how = wakeFor(app);
    if (how == Wake::none || app.processIdentifier <= 0) return;
    const cf::Ref<AXUIElementRef> element(AXUIElementCreateApplication(app.processIdentifier));
    if (!element) return;
    AXUIElementSetMessagingTimeout(element.get(), kWakeTimeout);
    wake(element.get(), how);
  }
}
@end
