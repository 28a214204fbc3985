// The secret store's write when a step of libsecret gives nothing back without saying why: the
// item found for the account, the default collection, or the item just created. The keyring
// fixture's gnome-keyring answers every call; this program stands in for the three libsecret
// functions that finish those steps and, while a test asks for it, drops their result and error,
// so the store sees an empty answer. A write that did not happen is never answered as kept.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "base/main_queue.h"
#include "platform/secret_store.h"
#include "support/test_keyring.h"

// libsecret's and GLib's own functions, by their C names: their headers are the store's only.
extern "C" void g_object_unref(void* object);
extern "C" void g_clear_error(void** error);

namespace {

enum class EmptyStep { none, item, collection, created };
// Read on the store's thread, set by the test while no call runs.
std::atomic<EmptyStep> emptyStep{EmptyStep::none};

// The real function, then, for the step the test empties, its result dropped.
void* finished(const char* name, EmptyStep step, void* result, void** error) {
  using Real = void* (*)(void*, void**);
  const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, name));
  if (!real) {
    ADD_FAILURE() << "no " << name << " in libsecret";
    return nullptr;
  }
  void* made = real(result, error);
  if (emptyStep.load() != step) return made;
  if (made) g_object_unref(made);
  if (error) g_clear_error(error);
  return nullptr;
}

}  // namespace

extern "C" void* secret_item_new_for_dbus_path_finish(void* result, void** error) {
  return finished("secret_item_new_for_dbus_path_finish", EmptyStep::item, result, error);
}

extern "C" void* secret_collection_new_for_dbus_path_finish(void* result, void** error) {
  return finished("secret_collection_new_for_dbus_path_finish", EmptyStep::collection, result,
                  error);
}

extern "C" void* secret_item_create_finish(void* result, void** error) {
  return finished("secret_item_create_finish", EmptyStep::created, result, error);
}

namespace tessaranth::test {
namespace {

using Kind = SecretStore::Refusal::Kind;

class SecretStoreEmptyStepsTest : public ::testing::Test {
 protected:
  SecretStoreEmptyStepsTest() { useTestKeyring(); }
  ~SecretStoreEmptyStepsTest() override { emptyStep = EmptyStep::none; }

  std::optional<SecretStore::Refusal> write(const std::string& secret) {
    std::optional<std::optional<SecretStore::Refusal>> answer;
    store->store(service, "phone", "label", secret, true, main,
                 [&](std::optional<SecretStore::Refusal> refusal) { answer = std::move(refusal); });
    wait([&] { return answer.has_value(); });
    EXPECT_TRUE(answer) << "no answer to the write";
    return answer.value_or(SecretStore::Refusal{Kind::timedOut, 0, "no answer"});
  }
  void removeAll() {
    bool done = false;
    store->clear(service, "phone", main, [&](auto) { done = true; });
    wait([&] { return done; });
  }
  void wait(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) main.runFor(std::chrono::milliseconds(10));
  }

  // A service name of this test's own: the fixture's keyring is shared by tests running at once.
  const std::string service = std::string("tessaranth test ") +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                              " " + std::to_string(::getpid());
  MainQueue main;
  std::shared_ptr<SecretStore> store = SecretStore::start({});
};

TEST_F(SecretStoreEmptyStepsTest, AnEmptyItemForTheAccountRefusesTheWrite) {
  ASSERT_EQ(write("1234"), std::nullopt);
  // The second write replaces the item's secret: the item comes back empty.
  emptyStep = EmptyStep::item;
  const auto refusal = write("5678");
  emptyStep = EmptyStep::none;
  ASSERT_TRUE(refusal) << "a write whose item came back empty was answered as kept";
  EXPECT_EQ(refusal->kind, Kind::failed);
  removeAll();
}

TEST_F(SecretStoreEmptyStepsTest, AnEmptyDefaultCollectionRefusesTheWrite) {
  removeAll();
  emptyStep = EmptyStep::collection;
  const auto refusal = write("1234");
  emptyStep = EmptyStep::none;
  ASSERT_TRUE(refusal) << "a write whose collection came back empty was answered as kept";
  EXPECT_EQ(refusal->kind, Kind::failed);
  removeAll();
}

TEST_F(SecretStoreEmptyStepsTest, AnEmptyCreatedItemRefusesTheWrite) {
  removeAll();
  emptyStep = EmptyStep::created;
  const auto refusal = write("1234");
  emptyStep = EmptyStep::none;
  ASSERT_TRUE(refusal) << "a write whose new item came back empty was answered as kept";
  EXPECT_EQ(refusal->kind, Kind::failed);
  removeAll();
}

}  // namespace
}  // namespace tessaranth::test
