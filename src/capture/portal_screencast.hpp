#pragma once
// Asking the desktop portal (org.freedesktop.portal.ScreenCast on the session bus) for the
// screen: CreateSession → SelectSources → Start → OpenPipeWireRemote.
//
// Main thread only. Every call is asynchronous on the main loop's context; `done` runs there
// exactly once with the grant or the reason there is none, unless the request is dropped
// first. The granted session stays open as long as the PortalScreenCast lives: dropping it
// closes the session (and the portal ends the streams). `closed` runs at most once, after the
// grant, when the desktop ends the session by itself (the person pressed "stop sharing", the
// compositor or the portal went away). Neither callback runs after the object is gone.
#include <functional>
#include <memory>
#include <string>

#include "capture/screencast_rules.hpp"
#include "capture/screencast.hpp"

namespace tavrino::capture {

class PortalScreenCast final : public CastSession {
 public:
  static std::unique_ptr<PortalScreenCast> ask(const CastAsk& ask, Done done, Closed closed);
  ~PortalScreenCast() override;
  PortalScreenCast(const PortalScreenCast&) = delete;
  PortalScreenCast& operator=(const PortalScreenCast&) = delete;

  struct Impl;

 private:
  explicit PortalScreenCast(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavrino::capture
