#pragma once

#include <functional>

#include "session/update_source.h"

namespace tessaranth {

// The folder of phone-app update packages: what sessions read (UpdateSource) plus its start and
// its change callback.
class UpdateStorePort : public UpdateSource {
 public:
  // Called on the main queue after the store's content changed.
  virtual void setOnChange(std::function<void()> handler) = 0;
  // Starts watching the folder. Main queue.
  virtual void start() = 0;
};

}  // namespace tessaranth
