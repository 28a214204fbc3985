#pragma once

#include <new>
#include <utility>

namespace tessaranth {

// A value built in place and never destroyed, for process-wide state that threads may still
// reach while the process exits: a static's destructor runs while the shared threads still work
// (they stop after every static made after them), and a map destroyed under such a thread is
// read from freed memory.
template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tessaranth
