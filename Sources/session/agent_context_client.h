#pragma once

#include <memory>
#include <string>

#include "wire/bytes.h"
#include "wire/msg_type.h"

namespace tessaranth {

class InputInjector;

// A receiver of agent-context messages; the host session implements it. Any thread.
class AgentContextClient {
 public:
  virtual ~AgentContextClient() = default;
  virtual std::string clientId() const = 0;
  virtual void sendAsync(MsgType type, Bytes payload) = 0;
};

// The process's agent-context service as sessions reach it; both calls return at once and do
// their work on the service's own queue.
class AgentContextPort {
 public:
  virtual ~AgentContextPort() = default;
  // Adds (`wants`) or drops the client's watcher.
  virtual void client(std::shared_ptr<AgentContextClient> client, bool wants,
                      InputInjector& input) = 0;
  virtual void remove(const std::string& clientId) = 0;
};

}  // namespace tessaranth
