/*
 * Keeps whole files as byte strings in a map keyed by path, which callers can fill or inspect
 * directly through the public member. Directories are not modelled, so a write needs no parent
 * folder first, and creating one always succeeds.
 */
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "wire/private_files.h"

namespace tessaranth::fuzz {

// Files in memory: reads, atomic writes and renames never touch the disk.
class MemoryFiles final : public PrivateFiles {
 public:
  std::map<std::filesystem::path, Bytes> files;

  ReadResult read(const std::filesystem::path& file) override {
    auto it = files.find(file);
    // An absent path sets the second field and gives no bytes; a stored empty file gives empty
    // bytes instead.
    if (it == files.end()) return ReadResult{std::nullopt, true, std::nullopt};
    return ReadResult{it->second, false, std::nullopt};
  }
  std::optional<FileError> writeAtomically(const std::filesystem::path& file,
                                           ByteView contents) override {
    files[file] = Bytes(contents.begin(), contents.end());
    return std::nullopt;
  }
  std::optional<FileError> createDirectories(const std::filesystem::path&) override {
    return std::nullopt;
  }
  std::optional<FileError> rename(const std::filesystem::path& from,
                                  const std::filesystem::path& to) override {
    auto node = files.extract(from);
    if (node.empty())
      return FileError{"rename", from, std::make_error_code(std::errc::no_such_file_or_directory)};
    // Inserting a node leaves an existing key untouched, so the old target has to go first.
    files.erase(to);
    node.key() = to;
    files.insert(std::move(node));
    return std::nullopt;
  }
};

}  // namespace tessaranth::fuzz
