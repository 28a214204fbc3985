/*
 * Gives sessions a host whose pairing store and input injector are real, while desktop requests
 * only become lines of text in a list. The store works in a temporary folder made for this object,
 * and its observers get a queue of their own. One mutex guards the relay value and the call list,
 * which sessions and the test may touch from different threads. The public pointers and factories
 * are read without it, so they have to be set before sessions run.
 */
#include "support/fake_host.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace tessaranth::test {

namespace {

std::filesystem::path makeTemporaryFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tessaranth-host-XXXXXX").string();
  // mkdtemp writes the final name over the XXXXXX in place, so it needs the string's own writable
  // buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

FakeHost::FakeHost(std::shared_ptr<Executor> inputQueue)
    : directory_(makeTemporaryFolder()), observerQueue_(SerialQueue::make("tessaranth.test.main")) {
  store_ = PairingStore::create(directory_, *observerQueue_);
  if (!inputQueue) inputQueue = SerialQueue::make("tessaranth.input");
  auto sink = std::make_unique<RecordingEventSink>();
  // The pointer is taken before ownership moves to the injector, and is only good while the sink
  // lives there.
  sink_ = sink.get();
  injector_ = InputInjector::make(std::move(inputQueue), std::move(sink));
}

FakeHost::FakeHost(std::shared_ptr<Executor> inputQueue, std::unique_ptr<EventSink> sink)
    : directory_(makeTemporaryFolder()), observerQueue_(SerialQueue::make("tessaranth.test.main")) {
  store_ = PairingStore::create(directory_, *observerQueue_);
  if (!inputQueue) inputQueue = SerialQueue::make("tessaranth.input");
  injector_ = InputInjector::make(std::move(inputQueue), std::move(sink));
}

void FakeHost::restartStore(std::string_view pairingFile) {
  // The old store is released before its file is replaced. The temporary stream closes at the end
  // of its statement, so the new text is written out before create() runs.
  store_.reset();
  std::ofstream(directory_ / PairingStore::kFileName, std::ios::binary | std::ios::trunc)
      << pairingFile;
  store_ = PairingStore::create(directory_, *observerQueue_);
}

FakeHost::~FakeHost() {
  // The store was given a reference to the observer queue, so it is released before the queue. The
  // folder goes last, and the error_code overload keeps a failed removal from throwing out of the
  // destructor.
  injector_.reset();
  store_.reset();
  observerQueue_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::optional<JsonValue> FakeHost::relayInfo() const {
  std::lock_guard lock(mutex_);
  return relay_;
}

void FakeHost::setRelayInfo(std::optional<JsonValue> relay) {
  std::lock_guard lock(mutex_);
  relay_ = std::move(relay);
}

void FakeHost::wakeDisplay() {
  std::lock_guard lock(mutex_);
  calls_.push_back("wake");
}

void FakeHost::setClipboard(std::string text) {
  std::lock_guard lock(mutex_);
  calls_.push_back("clipboard " + text);
}

void FakeHost::setClipboardImage(Bytes image) {
  std::lock_guard lock(mutex_);
  calls_.push_back("image " + std::to_string(image.size()));
}

void FakeHost::paste(std::string text, bool thenReturn, PasteTicket ticket) {
  auto record = [this, call = (thenReturn ? "paste+return " : "paste ") + text] {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  };
  if (!mainQueue) {
    record();
    return;
  }
  // The ticket moves into the queued task, so it lives as long as the task does and not just until
  // paste() returns.
  mainQueue->async([record, ticket = std::move(ticket)] { record(); });
}

std::unique_ptr<StreamPipelinePort> FakeHost::makePipeline(StreamPipelineWiring wiring) {
  if (!pipelineFactory) return nullptr;
  return pipelineFactory(std::move(wiring));
}

std::vector<std::string> FakeHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

Session::Dependencies FakeHost::dependencies() const {
  Session::Dependencies dependencies{status_, std::nullopt, std::nullopt};
  dependencies.keyPairs = keyPairs_;
  return dependencies;
}

}  // namespace tessaranth::test
