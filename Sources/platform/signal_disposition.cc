/*
 * Reads each signal's current action without changing it, to filter out ignored ones.
 */
#include "platform/signal_disposition.h"

#include <signal.h>

namespace tessaranth {

bool SignalDisposition::ignored(int signal) {
  struct sigaction current {};
  // A failed query, as for an invalid signal number, counts as not ignored.
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

std::vector<int> SignalDisposition::notIgnored(const std::vector<int>& signals) {
  std::vector<int> kept;
  for (int signal : signals) {
    if (!ignored(signal)) kept.push_back(signal);
  }
  return kept;
}

}  // namespace tessaranth
