#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/file_link.h"
#include "session/stream_pipeline_port.h"
#include "session/update_source.h"
#include "wire/json.h"

namespace tessaranth::test {

// A stream pipeline that records what the session asks of it, as short words ("configure",
// "settings", "viewport 200x200 0", "view", "select", "ack 7", "keyframe", "follow 3", "stop",
// "limit 8000000"). Its wiring is kept so that a test can play the pipeline's callbacks.
// Confined to the session's queue, like a real one.
class FakeStreamPipeline final : public StreamPipelinePort {
 public:
  struct Log {
    std::vector<std::string> calls;
    std::vector<StreamPipelineWiring> wirings;  // one per pipeline made
    std::vector<JsonValue> configured;
    std::vector<JsonValue> settings;
  };
  // A factory for FakeHost::pipelineFactory; every pipeline it makes writes into `log`.
  static auto factory(std::shared_ptr<Log> log, bool followSwitches = true) {
    return
        [log, followSwitches](StreamPipelineWiring wiring) -> std::unique_ptr<StreamPipelinePort> {
          log->wirings.push_back(wiring);
          return std::make_unique<FakeStreamPipeline>(log, followSwitches);
        };
  }

  FakeStreamPipeline(std::shared_ptr<Log> log, bool followSwitches)
      : log_(std::move(log)), followSwitches_(followSwitches) {}

  void limitStartingBitrate(std::int64_t bits) override { add("limit " + std::to_string(bits)); }
  void configure(const JsonValue& clientInfo) override {
    add("configure");
    log_->configured.push_back(clientInfo);
  }
  void updateSettings(const JsonValue& settings) override {
    add("settings");
    log_->settings.push_back(settings);
    if (auto it = settings.find("video"); it != settings.end() && it->is_boolean()) {
      video_ = it->get<bool>();
    }
  }
  void updateViewport(std::uint32_t w, std::uint32_t h, std::uint32_t dpi) override {
    add("viewport " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(dpi));
  }
  bool updateView(ByteView payload) override {
    if (payload.size() < 27) return false;
    add("view");
    return true;
  }
  // The peer's own words, as the real pipeline describes a choice by uuid.
  std::string describeChoice(ByteView payload) const override {
    const JsonValue object = jsonObject(payload);
    const auto uuid = object.find("uuid");
    return uuid != object.end() && uuid->is_string() ? uuid->get<std::string>() : "main";
  }
  void select(ByteView) override { add("select"); }
  void ack(std::uint32_t id) override { add("ack " + std::to_string(id)); }
  void requestKeyframe() override { add("keyframe"); }
  bool follow(DisplayId display) override {
    add("follow " + std::to_string(display));
    return followSwitches_;
  }
  void displaysChanged() override { add("displaysChanged"); }
  void stop() override { add("stop"); }
  bool videoOn() const override { return video_; }
  std::string displayMode() const override { return "fit"; }
  std::optional<PipelineStages> lastStages() const override { return stages; }

  std::optional<PipelineStages> stages;

 private:
  void add(std::string call) { log_->calls.push_back(std::move(call)); }
  std::shared_ptr<Log> log_;
  bool followSwitches_;
  bool video_ = true;
};

// An update store with one published package of given bytes.
class FakeUpdateStore final : public UpdateSource {
 public:
  std::optional<Release> release;
  Bytes package;
  JsonValue changelog = JsonValue::array();

  std::optional<Release> phone() const override { return release; }
  std::optional<Bytes> chunk(std::int64_t build, std::uint64_t offset,
                             std::uint64_t length) const override {
    if (!release || build != release->build || offset > package.size()) return std::nullopt;
    const std::uint64_t end = std::min<std::uint64_t>(package.size(), offset + length);
    return Bytes(package.begin() + static_cast<std::ptrdiff_t>(offset),
                 package.begin() + static_cast<std::ptrdiff_t>(end));
  }
  JsonValue entries(std::int64_t after) const override {
    JsonValue result = JsonValue::array();
    for (const auto& entry : changelog) {
      if (entry.value("build", 0) > after) result.push_back(entry);
    }
    return result;
  }
};

// A file centre that records what reaches it on its queue; while `hold` is set it also keeps each
// payload as it came, its storage still lent, until letGo().
class RecordingFileReceiver final : public FileReceiver {
 public:
  struct Received {
    std::string device;
    std::uint8_t op = 0;
    Bytes payload;
  };
  explicit RecordingFileReceiver(std::shared_ptr<Executor> queue) : queue_(std::move(queue)) {}
  Executor& queue() override { return *queue_; }
  void received(std::shared_ptr<FileLink> link, std::string device, std::uint8_t op,
                FilePayload payload) override {
    std::lock_guard lock(mutex_);
    lastLink = link;
    const ByteView bytes = payload.view();
    records_.push_back(Received{std::move(device), op, Bytes(bytes.begin(), bytes.end())});
    if (hold) held_.push_back(std::move(payload));
  }
  std::vector<Received> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // The held payloads' bytes as they are now, and whether each is lent.
  std::vector<std::pair<Bytes, bool>> heldNow() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<Bytes, bool>> now;
    for (const auto& payload : held_) {
      now.emplace_back(Bytes(payload.view().begin(), payload.view().end()), payload.lent());
    }
    return now;
  }
  void letGo() {
    std::lock_guard lock(mutex_);
    held_.clear();
  }
  std::atomic<bool> hold{false};
  std::shared_ptr<FileLink> lastLink;

 private:
  std::shared_ptr<Executor> queue_;
  mutable std::mutex mutex_;
  std::vector<Received> records_;
  std::vector<FilePayload> held_;
};

}  // namespace tessaranth::test
