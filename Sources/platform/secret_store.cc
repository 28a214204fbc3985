#include "platform/secret_store.h"

// The D-Bus path calls (search into unlocked and locked paths, the secret of one path, delete
// and create by path) have been unchanged since libsecret 0.7; they let a lookup take exactly
// the round trips a plain password lookup takes, and never touch a locked item.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace tessaranth {

namespace {

template <typename T>
struct Unref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GRef = std::unique_ptr<T, Unref<T>>;

struct ErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct StrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

struct HashFree {
  void operator()(GHashTable* table) const {
    if (table) g_hash_table_unref(table);
  }
};
using HashPtr = std::unique_ptr<GHashTable, HashFree>;

struct ValueFree {
  void operator()(SecretValue* value) const {
    if (value) secret_value_unref(value);
  }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;

const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema made{};
    made.name = "com.ostravaneworks.tessaranth.Secret";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &kSchema;
}

// The same attributes without the schema's name: a collection that has been locked since the
// keyring started (as after an automatic login) answers searches only by the hashed "service" and
// "account" it keeps on disk, never by the name, so a search by the name finds nothing there and a
// key that is merely locked away would read as missing.
const SecretSchema* searchSchema() {
  static const SecretSchema kSearch = [] {
    SecretSchema made = *schema();
    made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    return made;
  }();
  return &kSearch;
}

// Every string that travels as a D-Bus string must be UTF-8; a name a peer chose may not be.
std::string validText(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// The attribute table of a search or an item; the strings are owned by the table.
HashPtr attributesOf(const std::string& service, const std::optional<std::string>& account) {
  HashPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(validText(service).c_str()));
  if (account) {
    g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(validText(*account).c_str()));
  }
  return table;
}

// An asynchronous call's completion as a C callback: the function is freed after its one call,
// which GIO guarantees also for a cancelled call.
using Finish = std::function<void(GObject* source, GAsyncResult* result)>;

void finishTrampoline(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Finish> finish(static_cast<Finish*>(data));
  (*finish)(source, result);
}

gpointer finishing(Finish finish) { return std::make_unique<Finish>(std::move(finish)).release(); }

std::string boundText(Duration bound) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
  if (millis % 1000 == 0) return std::to_string(millis / 1000) + " s";
  return std::to_string(millis) + " ms";
}

// Whether a session bus is there to talk to, without ever starting one: GIO would otherwise try
// to launch a bus of its own when neither of these exists.
bool sessionBusReachable() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return true;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
  }
  return false;
}

// The Secret Service's answer to a call that names a session it does not have: a service that
// restarted has forgotten every session opened with it before. libsecret maps the service's
// other errors to its own domain but not this one, and strips the D-Bus name from the message it
// hands on, so the name is mapped to a domain of the store's own before the first call.
constexpr int kNoSession = 1;
GQuark noSessionDomain() {
  static const GQuark domain = [] {
    const GQuark made = g_quark_from_static_string("tessaranth-secret-service-error-quark");
    g_dbus_error_register_error(made, kNoSession, "org.freedesktop.Secret.Error.NoSession");
    return made;
  }();
  return domain;
}

bool sessionLost(const GError* error) {
  return error && error->domain == noSessionDomain() && error->code == kNoSession;
}

// The bus's answer for a service that is no longer there: nobody owns its name (it stopped, or
// crashed), it left during the call, or the bus itself went away.
bool serviceGone(const GError* error) {
  if (!error) return false;
  if (error->domain == G_DBUS_ERROR) {
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
           error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           error->code == G_DBUS_ERROR_DISCONNECTED || error->code == G_DBUS_ERROR_NO_REPLY;
  }
  return error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED;
}

// One call of the store: its cancellable, its deadline and the chain of asynchronous steps.
// Owned by the Impl; a call whose step is under way is finished only by that step's callback.
struct Call {
  virtual ~Call() = default;
  // Starts the first step; the service is open.
  virtual void run() = 0;
  // Answers the caller with a failure (no completion when the store is stopping).
  virtual void fail(SecretStore::Refusal refusal) = 0;
  virtual const char* what() const = 0;

  SecretStore::Impl* impl = nullptr;
  GRef<GCancellable> cancellable{g_cancellable_new()};
  GSource* deadline = nullptr;
  bool running = false;
  bool timedOut = false;
  // Whether the call has already been run again on a new session.
  bool retried = false;
};

}  // namespace

struct SecretStore::Impl {
  explicit Impl(Options given) : options(std::move(given)) {}
  ~Impl() { g_main_context_unref(context); }

  // ---- Any thread ----
  void post(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        std::make_unique<std::function<void()>>(std::move(work)).release(),
        [](gpointer data) {
          std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
        });
    g_source_attach(source, context);
    g_source_unref(source);
  }
  // Queues `work` on the caller's executor unless the store is stopping.
  void deliver(Executor& to, std::function<void()> work) {
    if (!stopping) to.async(std::move(work));
  }

  // ---- The store's thread ----
  void run();
  void begin();
  void started(GRef<SecretService> opened, const GError* error);
  void submit(std::shared_ptr<Call> call);
  // Starts the oldest call when none is under way.
  void next();
  void finish(Call* call);
  void stop();
  void checkDone() {
    if (stopping && calls.empty() && state != State::starting) done = true;
  }
  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }
  // Why a call failed. An error that says the service is gone marks it unavailable, as a start
  // that found none does: the calls after it look for one again.
  SecretStore::Refusal failure(const Call& call, const GError* error);
  // When `error` says the service no longer knows the store's session, opens a new one and runs
  // the call again from its first step, once per call; true when it has taken the call over.
  bool reopened(Call& call, const GError* error);

  const Options options;
  GMainContext* context = g_main_context_new();
  std::thread thread;
  std::atomic<bool> availableNow{false};

  // On the store's thread only.
  enum class State { starting, ready, unavailable } state = State::starting;
  SecretStore::Refusal startFailure;
  // The failure of the last attempt has been logged; cleared when one succeeds.
  bool outageLogged = false;
  // A call found the service gone: the calls still waiting look for one again.
  bool lookAgain = false;
  GRef<GCancellable> startCancel{g_cancellable_new()};
  GSource* startDeadline = nullptr;
  bool startTimedOut = false;
  GRef<GDBusConnection> connection;
  GRef<SecretService> service;
  std::list<std::shared_ptr<Call>> calls;
  std::vector<std::function<void()>> onStarted;
  bool stopping = false;
  bool done = false;
};

namespace {

// A deadline on the store's context that runs `expired` once.
GSource* addDeadline(GMainContext* context, Duration bound, std::function<void()> expired) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
  GSource* source = g_timeout_source_new(static_cast<guint>(std::max<long long>(millis, 1)));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      std::make_unique<std::function<void()>>(std::move(expired)).release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
  g_source_attach(source, context);
  return source;
}

void removeDeadline(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

}  // namespace

void SecretStore::Impl::run() {
  g_main_context_push_thread_default(context);
  begin();
  while (!done) g_main_context_iteration(context, TRUE);
  // Let go of the service and the connection here: their signal subscriptions end with work
  // queued for this context, which is run before the thread ends.
  service.reset();
  connection.reset();
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
}

void SecretStore::Impl::begin() {
  // Mapped before any answer of the service is read.
  noSessionDomain();
  // Each attempt starts clean: an earlier one may have been cancelled or timed out.
  state = State::starting;
  startCancel.reset(g_cancellable_new());
  startTimedOut = false;
  startFailure = {};
  if (!sessionBusReachable()) {
    startFailure = {Refusal::Kind::noService, G_IO_ERROR_NOT_FOUND, "no session bus"};
    started(nullptr, nullptr);
    return;
  }
  startDeadline = addDeadline(context, options.bound, [this] {
    startTimedOut = true;
    startFailure = {Refusal::Kind::timedOut, G_IO_ERROR_CANCELLED,
                    "no answer within " + boundText(options.bound)};
    g_cancellable_cancel(startCancel.get());
  });
  // libsecret talks over the process's shared session connection. Taken here first, so that a
  // session bus that goes away ends the keyring's calls, not the process (GIO's default for a
  // shared connection).
  g_bus_get(G_BUS_TYPE_SESSION, startCancel.get(), finishTrampoline,
            finishing([this](GObject*, GAsyncResult* result) {
              GError* raw = nullptr;
              GRef<GDBusConnection> opened(g_bus_get_finish(result, &raw));
              ErrorPtr error(raw);
              if (!opened) {
                started(nullptr, error.get());
                return;
              }
              g_dbus_connection_set_exit_on_close(opened.get(), FALSE);
              connection = std::move(opened);
              // A service object of the store's own (not libsecret's process-wide one), with a
              // session for transferring secrets.
              secret_service_open(
                  SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, startCancel.get(),
                  finishTrampoline, finishing([this](GObject*, GAsyncResult* made) {
                    GError* failed = nullptr;
                    GRef<SecretService> proxy(secret_service_open_finish(made, &failed));
                    ErrorPtr owned(failed);
                    started(std::move(proxy), owned.get());
                  }));
            }));
}

void SecretStore::Impl::started(GRef<SecretService> opened, const GError* error) {
  removeDeadline(startDeadline);
  if (opened) {
    service = std::move(opened);
    state = State::ready;
    availableNow = true;
    if (outageLogged && !stopping) log("keyring: the Secret Service answers now");
    outageLogged = false;
  } else {
    state = State::unavailable;
    if (error && !startTimedOut) {
      startFailure = {Refusal::Kind::noService, error->code, error->message};
    } else if (startFailure.reason.empty()) {
      startFailure = {Refusal::Kind::noService, 0, "no answer"};
    }
    startFailure.kind = Refusal::Kind::noService;
    // Said once: the attempts that each later call makes fail quietly until one succeeds.
    if (!stopping && !outageLogged) {
      log("keyring: no Secret Service (" + startFailure.reason +
          "); each later call looks for it again");
      outageLogged = true;
    }
  }
  for (auto& notify : onStarted) notify();
  onStarted.clear();
  if (state == State::ready) {
    next();
  } else {
    // The calls that waited for the start, in their order.
    std::vector<Call*> waiting;
    for (auto& call : calls) waiting.push_back(call.get());
    for (Call* call : waiting) {
      if (stopping) break;
      call->fail(startFailure);
      finish(call);
    }
  }
  checkDone();
}

void SecretStore::Impl::next() {
  if (stopping || state != State::ready || calls.empty() || calls.front()->running) return;
  Call* call = calls.front().get();
  call->running = true;
  call->run();
}

void SecretStore::Impl::submit(std::shared_ptr<Call> call) {
  Call* raw = call.get();
  raw->impl = this;
  if (stopping) return;
  raw->deadline = addDeadline(context, options.bound, [this, raw] {
    raw->timedOut = true;
    log(std::string("keyring: no answer within ") + boundText(options.bound) + "; the " +
        raw->what() + " is given up");
    if (raw->running) {
      // The step under way ends with "cancelled" and fails the call.
      g_cancellable_cancel(raw->cancellable.get());
    } else {
      raw->fail({Refusal::Kind::timedOut, G_IO_ERROR_CANCELLED,
                 "no answer within " + boundText(options.bound)});
      finish(raw);
    }
  });
  calls.push_back(std::move(call));
  // No Secret Service at the last attempt: this call looks for one again and waits for the
  // answer, so a keyring that starts after this program (as at login) is used from then on.
  if (state == State::unavailable) {
    begin();
    return;
  }
  next();
}

void SecretStore::Impl::finish(Call* call) {
  removeDeadline(call->deadline);
  calls.remove_if([call](const std::shared_ptr<Call>& held) { return held.get() == call; });
  checkDone();
  if (std::exchange(lookAgain, false) && !stopping && !calls.empty()) {
    begin();
    return;
  }
  next();
}

SecretStore::Refusal SecretStore::Impl::failure(const Call& call, const GError* error) {
  if (call.timedOut) {
    return {Refusal::Kind::timedOut, error ? error->code : G_IO_ERROR_CANCELLED,
            "no answer within " + boundText(options.bound)};
  }
  if (!error) return {Refusal::Kind::failed, 0, "failed"};
  if (serviceGone(error)) {
    if (state == State::ready) {
      state = State::unavailable;
      availableNow = false;
      lookAgain = true;
      if (!stopping && !outageLogged) {
        log(std::string("keyring: the Secret Service is gone (") + error->message +
            "); each later call looks for it again");
        outageLogged = true;
      }
    }
    return {Refusal::Kind::noService, error->code, error->message};
  }
  const bool locked = error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
  return {locked ? Refusal::Kind::locked : Refusal::Kind::failed, error->code, error->message};
}

bool SecretStore::Impl::reopened(Call& call, const GError* error) {
  if (call.retried || call.timedOut || stopping || !sessionLost(error)) return false;
  call.retried = true;
  log("keyring: the Secret Service no longer knows this program's session; opening a new one");
  // Everything else the old service object holds came from the service before its restart too,
  // so a new object replaces it whole.
  secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                      call.cancellable.get(), finishTrampoline,
                      finishing([this, &call](GObject*, GAsyncResult* made) {
                        GError* raw = nullptr;
                        GRef<SecretService> proxy(secret_service_open_finish(made, &raw));
                        ErrorPtr error(raw);
                        if (!proxy) {
                          call.fail(failure(call, error.get()));
                          finish(&call);
                          return;
                        }
                        service = std::move(proxy);
                        call.run();
                      }));
  return true;
}

void SecretStore::Impl::stop() {
  stopping = true;
  g_cancellable_cancel(startCancel.get());
  std::vector<Call*> all;
  for (auto& call : calls) all.push_back(call.get());
  for (Call* call : all) {
    if (call->running) {
      g_cancellable_cancel(call->cancellable.get());
    } else {
      finish(call);
    }
  }
  checkDone();
}

namespace {

// The steps the calls share: the unlocked and locked items of an attribute set.
void searchPaths(Call& call, SecretService* service, const std::string& owner,
                 const std::optional<std::string>& account,
                 std::function<void(StrvPtr unlocked, StrvPtr locked, const GError* error)> then) {
  HashPtr attributes = attributesOf(owner, account);
  secret_service_search_for_dbus_paths(
      service, searchSchema(), attributes.get(), call.cancellable.get(), finishTrampoline,
      finishing([service, then = std::move(then)](GObject*, GAsyncResult* result) {
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        GError* raw = nullptr;
        secret_service_search_for_dbus_paths_finish(service, result, &unlocked, &locked, &raw);
        ErrorPtr error(raw);
        then(StrvPtr(unlocked), StrvPtr(locked), error.get());
      }));
}

bool any(const StrvPtr& paths) { return paths && paths.get()[0] != nullptr; }

struct LookupCall final : Call {
  std::string owner, account;
  Executor* to = nullptr;
  std::function<void(SecretStore::Found)> done;

  const char* what() const override { return "lookup"; }
  void answer(SecretStore::Found found) {
    impl->deliver(*to, [done = std::move(done), found = std::move(found)]() mutable {
      done(std::move(found));
    });
  }
  void fail(SecretStore::Refusal refusal) override { answer({std::nullopt, std::move(refusal)}); }
  void run() override {
    SecretService* service = impl->service.get();
    searchPaths(*this, service, owner, account,
                [this, service](StrvPtr unlocked, StrvPtr locked, const GError* error) {
                  if (error || !any(unlocked)) {
                    // Nothing unlocked to read: a locked item is left as it is, but it is there.
                    SecretStore::Found found;
                    if (error) {
                      found.unreachable = impl->failure(*this, error);
                    } else if (any(locked)) {
                      found.unreachable =
                          SecretStore::Refusal{SecretStore::Refusal::Kind::locked,
                                               SECRET_ERROR_IS_LOCKED, "the keyring is locked"};
                    }
                    answer(std::move(found));
                    impl->finish(this);
                    return;
                  }
                  secret_service_get_secret_for_dbus_path(
                      service, unlocked.get()[0], cancellable.get(), finishTrampoline,
                      finishing([this, service](GObject*, GAsyncResult* result) {
                        GError* raw = nullptr;
                        ValuePtr value(
                            secret_service_get_secret_for_dbus_path_finish(service, result, &raw));
                        ErrorPtr failed(raw);
                        if (impl->reopened(*this, failed.get())) return;
                        SecretStore::Found found;
                        if (value) {
                          gsize length = 0;
                          const gchar* bytes = secret_value_get(value.get(), &length);
                          found.secret.emplace(bytes, length);
                        } else {
                          found.unreachable = impl->failure(*this, failed.get());
                        }
                        answer(std::move(found));
                        impl->finish(this);
                      }));
                });
  }
};

struct AccountsCall final : Call {
  std::string owner;
  Executor* to = nullptr;
  std::function<void(SecretStore::Listed)> done;

  const char* what() const override { return "list of accounts"; }
  void answer(SecretStore::Listed listed) {
    impl->deliver(*to, [done = std::move(done), listed = std::move(listed)]() mutable {
      done(std::move(listed));
    });
  }
  void fail(SecretStore::Refusal refusal) override { answer({{}, std::move(refusal)}); }
  void run() override {
    SecretService* service = impl->service.get();
    HashPtr attributes = attributesOf(owner, std::nullopt);
    // Items of locked collections are listed too, but their secrets are neither loaded nor
    // unlocked; they are skipped below.
    secret_service_search(
        service, schema(), attributes.get(), SECRET_SEARCH_ALL, cancellable.get(), finishTrampoline,
        finishing([this, service](GObject*, GAsyncResult* result) {
          GError* raw = nullptr;
          GList* items = secret_service_search_finish(service, result, &raw);
          ErrorPtr error(raw);
          if (impl->reopened(*this, error.get())) return;
          // An empty list here would read as "nothing is stored", which a failed search never
          // says.
          if (error || timedOut) {
            g_list_free_full(items, g_object_unref);
            fail(impl->failure(*this, error.get()));
            impl->finish(this);
            return;
          }
          std::vector<std::string> accounts;
          for (GList* item = items; item; item = item->next) {
            auto* found = SECRET_ITEM(item->data);
            if (secret_item_get_locked(found)) continue;
            HashPtr attributes(secret_item_get_attributes(found));
            const auto* account =
                static_cast<const gchar*>(g_hash_table_lookup(attributes.get(), "account"));
            if (!account) continue;
            std::string name(account);
            if (std::find(accounts.begin(), accounts.end(), name) == accounts.end()) {
              accounts.push_back(std::move(name));
            }
          }
          g_list_free_full(items, g_object_unref);
          answer({std::move(accounts), std::nullopt});
          impl->finish(this);
        }));
  }
};

// A write or a removal of one item: answered with nothing, or with why it was refused.
struct ChangeCall : Call {
  std::string owner, account;
  Executor* to = nullptr;
  std::function<void(std::optional<SecretStore::Refusal>)> done;

  void answer(std::optional<SecretStore::Refusal> refusal) {
    impl->deliver(*to, [done = std::move(done), refusal = std::move(refusal)]() mutable {
      done(std::move(refusal));
    });
  }
  void fail(SecretStore::Refusal refusal) override { answer(std::move(refusal)); }
  void end(const GError* error) {
    if (impl->reopened(*this, error)) return;
    if (error || timedOut) {
      answer(impl->failure(*this, error));
    } else {
      answer(std::nullopt);
    }
    impl->finish(this);
  }
  // A step that gave nothing back failed, whether or not GLib said why.
  void refuse(const GError* error) {
    if (impl->reopened(*this, error)) return;
    answer(impl->failure(*this, error));
    impl->finish(this);
  }
};

struct StoreCall final : ChangeCall {
  std::string label, secret;
  bool keepLabel = true;

  const char* what() const override { return "write"; }
  void refuseLocked() {
    answer(SecretStore::Refusal{SecretStore::Refusal::Kind::locked, SECRET_ERROR_IS_LOCKED,
                                "the keyring is locked"});
    impl->finish(this);
  }
  ValuePtr value() const {
    return ValuePtr(secret_value_new(secret.data(), secret.size(), "text/plain"));
  }

  void run() override {
    SecretService* service = impl->service.get();
    searchPaths(*this, service, owner, account,
                [this](StrvPtr unlocked, StrvPtr locked, const GError* error) {
                  if (error) return end(error);
                  if (any(unlocked)) return replace(unlocked.get()[0]);
                  if (any(locked)) return refuseLocked();
                  create();
                });
  }

  void replace(const gchar* path) {
    secret_item_new_for_dbus_path(
        impl->service.get(), path, SECRET_ITEM_NONE, cancellable.get(), finishTrampoline,
        finishing([this](GObject*, GAsyncResult* result) {
          GError* raw = nullptr;
          auto item = std::shared_ptr<SecretItem>(
              secret_item_new_for_dbus_path_finish(result, &raw), Unref<SecretItem>());
          ErrorPtr error(raw);
          if (!item) return refuse(error.get());
          if (secret_item_get_locked(item.get())) return refuseLocked();
          if (keepLabel) return setSecret(item);
          secret_item_set_label(item.get(), validText(label).c_str(), cancellable.get(),
                                finishTrampoline,
                                finishing([this, item](GObject*, GAsyncResult* labelled) {
                                  GError* failed = nullptr;
                                  secret_item_set_label_finish(item.get(), labelled, &failed);
                                  ErrorPtr owned(failed);
                                  if (owned) return end(owned.get());
                                  setSecret(item);
                                }));
        }));
  }

  void setSecret(const std::shared_ptr<SecretItem>& item) {
    ValuePtr secretValue = value();
    secret_item_set_secret(item.get(), secretValue.get(), cancellable.get(), finishTrampoline,
                           finishing([this, item](GObject*, GAsyncResult* result) {
                             GError* raw = nullptr;
                             secret_item_set_secret_finish(item.get(), result, &raw);
                             ErrorPtr error(raw);
                             end(error.get());
                           }));
  }

  void create() {
    SecretService* service = impl->service.get();
    secret_service_read_alias_dbus_path(
        service, "default", cancellable.get(), finishTrampoline,
        finishing([this, service](GObject*, GAsyncResult* result) {
          GError* raw = nullptr;
          gchar* path = secret_service_read_alias_dbus_path_finish(service, result, &raw);
          ErrorPtr error(raw);
          if (error) return end(error.get());
          if (!path) {
            answer(SecretStore::Refusal{SecretStore::Refusal::Kind::failed,
                                        SECRET_ERROR_NO_SUCH_OBJECT, "no default collection"});
            impl->finish(this);
            return;
          }
          // The collection's state first: a locked one is refused here, so creating never
          // leads to an unlock prompt.
          secret_collection_new_for_dbus_path(
              service, path, SECRET_COLLECTION_NONE, cancellable.get(), finishTrampoline,
              finishing([this](GObject*, GAsyncResult* made) {
                GError* failed = nullptr;
                GRef<SecretCollection> collection(
                    secret_collection_new_for_dbus_path_finish(made, &failed));
                ErrorPtr owned(failed);
                if (!collection) return refuse(owned.get());
                if (secret_collection_get_locked(collection.get())) return refuseLocked();
                HashPtr attributes = attributesOf(owner, account);
                ValuePtr secretValue = value();
                secret_item_create(
                    collection.get(), schema(), attributes.get(), validText(label).c_str(),
                    secretValue.get(), SECRET_ITEM_CREATE_NONE, cancellable.get(), finishTrampoline,
                    finishing([this](GObject*, GAsyncResult* created) {
                      GError* error = nullptr;
                      GRef<SecretItem> item(secret_item_create_finish(created, &error));
                      ErrorPtr kept(error);
                      if (!item) return refuse(kept.get());
                      end(nullptr);
                    }));
              }));
          g_free(path);
        }));
  }
};

struct ClearCall final : ChangeCall {
  StrvPtr paths;
  std::size_t next = 0;
  // Items of a locked collection: they stay, so the removal did not happen.
  bool lockedLeft = false;

  const char* what() const override { return "removal"; }
  void run() override {
    searchPaths(*this, impl->service.get(), owner, account,
                [this](StrvPtr unlocked, StrvPtr locked, const GError* error) {
                  if (error) return end(error);
                  paths = std::move(unlocked);
                  lockedLeft = any(locked);
                  next = 0;
                  deleteNext();
                });
  }
  void deleteNext() {
    if (!paths || !paths.get()[next]) {
      if (!lockedLeft) return end(nullptr);
      answer(SecretStore::Refusal{SecretStore::Refusal::Kind::locked, SECRET_ERROR_IS_LOCKED,
                                  "the keyring is locked"});
      impl->finish(this);
      return;
    }
    SecretService* service = impl->service.get();
    secret_service_delete_item_dbus_path(
        service, paths.get()[next++], cancellable.get(), finishTrampoline,
        finishing([this, service](GObject*, GAsyncResult* result) {
          GError* raw = nullptr;
          secret_service_delete_item_dbus_path_finish(service, result, &raw);
          ErrorPtr error(raw);
          if (error) return end(error.get());
          deleteNext();
        }));
  }
};

}  // namespace

// ---- The public face ----

std::shared_ptr<SecretStore> SecretStore::start(Options options) {
  auto impl = std::make_shared<Impl>(std::move(options));
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  return std::make_shared<SecretStore>(Token{}, std::move(impl));
}

SecretStore::SecretStore(Token, std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SecretStore::~SecretStore() {
  impl_->post([raw = impl_.get()] { raw->stop(); });
  impl_->thread.join();
}

bool SecretStore::available() const { return impl_->availableNow; }

void SecretStore::whenStarted(Executor& to, std::function<void(bool)> done) {
  impl_->post([raw = impl_.get(), to = &to, done = std::move(done)]() mutable {
    auto notify = [raw, to, done = std::move(done)]() mutable {
      raw->deliver(
          *to, [done = std::move(done), available = raw->availableNow.load()] { done(available); });
    };
    if (raw->state == Impl::State::starting) {
      raw->onStarted.push_back(std::move(notify));
    } else {
      notify();
    }
  });
}

void SecretStore::lookup(const std::string& service, const std::string& account, Executor& to,
                         std::function<void(std::optional<std::string>)> done) {
  find(service, account, to,
       [done = std::move(done)](Found found) { done(std::move(found.secret)); });
}

void SecretStore::find(const std::string& service, const std::string& account, Executor& to,
                       std::function<void(Found)> done) {
  auto call = std::make_shared<LookupCall>();
  call->owner = service;
  call->account = account;
  call->to = &to;
  call->done = std::move(done);
  impl_->post([raw = impl_.get(), call] { raw->submit(call); });
}

void SecretStore::accounts(const std::string& service, Executor& to,
                           std::function<void(Listed)> done) {
  auto call = std::make_shared<AccountsCall>();
  call->owner = service;
  call->to = &to;
  call->done = std::move(done);
  impl_->post([raw = impl_.get(), call] { raw->submit(call); });
}

void SecretStore::store(const std::string& service, const std::string& account,
                        const std::string& label, const std::string& secret, bool keepLabel,
                        Executor& to, std::function<void(std::optional<Refusal>)> done) {
  auto call = std::make_shared<StoreCall>();
  call->owner = service;
  call->account = account;
  call->label = label;
  call->secret = secret;
  call->keepLabel = keepLabel;
  call->to = &to;
  call->done = std::move(done);
  impl_->post([raw = impl_.get(), call] { raw->submit(call); });
}

void SecretStore::clear(const std::string& service, const std::string& account, Executor& to,
                        std::function<void(std::optional<Refusal>)> done) {
  auto call = std::make_shared<ClearCall>();
  call->owner = service;
  call->account = account;
  call->to = &to;
  call->done = std::move(done);
  impl_->post([raw = impl_.get(), call] { raw->submit(call); });
}

}  // namespace tessaranth
