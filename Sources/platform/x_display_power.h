#pragma once

#include <memory>

#include "platform/x_connection.h"

struct xcb_connection_t;

namespace tessaranth {

// Keeps the display on while the screen is streamed: wakes it and switches DPMS off for the
// time being, and switches DPMS back on afterwards only when it was on before (the user's own
// setting wins). Main thread.
class XDisplayPower {
 public:
  explicit XDisplayPower(std::unique_ptr<XConnection> connection);
  ~XDisplayPower();  // gives DPMS back
  void keepOn(bool on);

  // Whether the server has DPMS: any DPMS request to a server without it (Xvfb) closes the
  // whole connection, so every DPMS user asks first.
  static bool serverHasDpms(xcb_connection_t* c);

 private:
  std::unique_ptr<XConnection> x_;
  bool disabledByUs_ = false;
};

}  // namespace tessaranth
