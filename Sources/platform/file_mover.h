#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tessaranth {

// Puts a finished file into a folder under a name that must still be free: it never replaces
// anything there, the data is on disk (fdatasync) before the name appears, and the folder is
// fsynced once it has. The saved file is 0600, never executable, whatever the source's mode.
// Failures other than a taken name throw std::system_error. Stateless; callable from any thread.
class FileMover {
 public:
  enum class Outcome { moved, nameTaken };

  // The Linux backend (the steps below, each falling back to the next where the file system
  // lacks what it needs).
  static std::shared_ptr<FileMover> system();

  virtual ~FileMover() = default;
  // Moves the regular file `from` to `folder`/`name`; `name` is one path component.
  virtual Outcome moveNoReplace(const std::filesystem::path& from,
                                const std::filesystem::path& folder, const std::string& name) = 0;
};

// The steps of the Linux backend, open for tests. Each takes the source's open descriptor (read
// only, already synced and made 0600), its path, and the target folder's descriptor; each answers
// done, nameTaken, or unsupported when this file system cannot do it (the next step is tried).
namespace NoReplaceSteps {

enum class Step { done, nameTaken, unsupported, otherFileSystem };

// renameat2(RENAME_NOREPLACE); otherFileSystem across file systems.
Step rename(const std::filesystem::path& from, int folder, const std::string& name);
// link to the final name, then unlink the source; for file systems without RENAME_NOREPLACE.
Step linkThenUnlink(const std::filesystem::path& from, int folder, const std::string& name);
// An unnamed O_TMPFILE copy in the target folder, linked in under the name without replacing,
// then the source unlinked: a crash leaves no visible temporary file. For another file system.
Step anonymousCopy(int source, const std::filesystem::path& from, int folder,
                   const std::string& name);
// The last resort: the final name created exclusively (O_EXCL), filled, then the source
// unlinked. A failed copy removes the half-written file.
Step exclusiveCopy(int source, const std::filesystem::path& from, int folder,
                   const std::string& name);

}  // namespace NoReplaceSteps

}  // namespace tessaranth
