/*
 * Turns a relay room address into a presence address, sends one HTTP GET there and passes the
 * Boolean found to the caller's executor. ask() checks the address and builds any TLS context on
 * the calling thread, then hops to the queue. There a Query moves through look-up, connect,
 * handshake, write and read, each completion handler starting the next step. Errors, the time-out
 * and a finished read all end in stop().
 */
#include "wire/relay_presence.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/asio_access.h"
#include "base/timer_handle.h"
#include "wire/byte_stream.h"
#include "wire/json.h"
#include "wire/tls_client.h"
#include "wire/web_socket_address.h"

namespace tessaranth {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty: an empty match would be found at every step and the loop
  // would not end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// An "http" or "https" address taken apart: the WebSocket transport's parser reads the same
// form once the scheme is its own, so the two never disagree on what an address means.
std::optional<WebSocketAddress> parseHttp(std::string_view url) {
  if (url.starts_with("https://"))
    return WebSocketAddress::parse("wss://" + std::string(url.substr(8)));
  if (url.starts_with("http://"))
    return WebSocketAddress::parse("ws://" + std::string(url.substr(7)));
  return std::nullopt;
}

// One query, from the name look-up to the answer. Lives on the queue's strand; the operations
// under way hold it, the time-out only weakly.
class Query final : public std::enable_shared_from_this<Query> {
 public:
  Query(std::shared_ptr<SerialQueue> queue, Executor& main, WebSocketAddress address,
        std::shared_ptr<ssl::context> tls, std::string accessKey, std::function<void(bool)> answer)
      : queue_(std::move(queue)),
        main_(main),
        address_(std::move(address)),
        tls_(std::move(tls)),
        accessKey_(std::move(accessKey)),
        answer_(std::move(answer)),
        resolver_(strandOf(*queue_)),
        stream_(tls_ ? ByteStream::tls(strandOf(*queue_), *tls_)
                     : ByteStream::plain(strandOf(*queue_))) {
    // A longer body makes the read fail, which ends the query in receive() like a broken
    // connection.
    parser_.body_limit(RelayPresence::kMaxAnswer);
  }

  void start(Duration timeout) {
    // A strong pointer here would keep a finished query alive in its own timer. weak_from_this()
    // needs a shared owner, so this cannot move into the constructor.
    timer_ = queue_->after(timeout, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->stop();
    });
    resolver_.async_resolve(
        address_.host, address_.port,
        address_.ipLiteral ? tcp::resolver::numeric_host : tcp::resolver::flags(),
        [self = shared_from_this()](const error_code& error,
                                    const tcp::resolver::results_type& results) {
          // Cancelling cannot recall a handler already queued with success, so each handler also
          // checks stopped_ before it starts another step.
          if (error || self->stopped_) return self->stop();
          net::async_connect(self->stream_.socket(), results,
                             [self](const error_code& error, const tcp::endpoint&) {
                               if (error || self->stopped_) return self->stop();
                               self->secure();
                             });
        });
  }

 private:
  void secure() {
    if (!stream_.secure()) return send();
    // The expected name has to be set before the handshake, since the certificate is checked
    // during it; an error here ends the query with no handshake begun.
    if (expectServerName(stream_.nativeTls(), address_.host, address_.ipLiteral)) return stop();
    stream_.handshake(beast::role_type::client, [self = shared_from_this()](error_code error) {
      if (error || self->stopped_) return self->stop();
      self->send();
    });
  }

  void send() {
    request_.method(http::verb::get);
    request_.target(address_.target);
    request_.version(11);
    request_.set(http::field::host, address_.hostHeader);
    request_.set("X-Tessaranth-Key", accessKey_);
    // The write and the read work on request_, buffer_ and parser_ after this call returns, so
    // these are members, kept alive by the `self` in each handler.
    http::async_write(stream_, request_,
                      [self = shared_from_this()](error_code error, std::size_t) {
                        if (error || self->stopped_) return self->stop();
                        self->receive();
                      });
  }

  void receive() {
    http::async_read(
        stream_, buffer_, parser_, [self = shared_from_this()](error_code error, std::size_t) {
          if (error || self->stopped_) return self->stop();
          const auto& response = self->parser_.get();
          const auto online = RelayPresence::readAnswer(response.result_int(), response.body());
          self->stop();
          // Tests whether there is an answer, not its value: a 200 with {"online":false} still
          // posts answer(false), while a 404 posts nothing. The task takes the callback alone, so
          // the query need not outlive the hop to main_.
          if (online)
            self->main_.async([answer = std::move(self->answer_), online] { answer(*online); });
        });
  }

  // Ends the query; every operation still under way ends with an error that nobody reports.
  void stop() {
    // Handlers that fail because of the cancelling below call stop() again; this makes those calls
    // do nothing.
    if (stopped_) return;
    stopped_ = true;
    timer_.cancel();
    resolver_.cancel();
    error_code ignored;
    stream_.socket().close(ignored);
  }

  std::shared_ptr<SerialQueue> queue_;
  // Held by reference, so the executor must outlive the query.
  Executor& main_;
  WebSocketAddress address_;
  // Before the stream, which uses it to its end.
  std::shared_ptr<ssl::context> tls_;
  std::string accessKey_;
  std::function<void(bool)> answer_;
  tcp::resolver resolver_;
  ByteStream stream_;
  beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  http::response_parser<http::string_body> parser_;
  ScopedTimer timer_;
  bool stopped_ = false;
};

}  // namespace

// Each replacement applies wherever its text occurs, not just at the front: a path "/v1/phone/7"
// becomes "/v1/presence/7". An address already in "http" form passes through the first two
// unchanged.
std::optional<std::string> RelayPresence::presenceUrl(std::string_view relayUrl) {
  std::string url = replaceAll(std::string(relayUrl), "wss://", "https://");
  url = replaceAll(std::move(url), "ws://", "http://");
  url = replaceAll(std::move(url), "/v1/phone/", "/v1/presence/");
  if (!parseHttp(url)) return std::nullopt;
  return url;
}

std::optional<bool> RelayPresence::readAnswer(unsigned status, std::string_view body) {
  if (status != 200 || body.empty()) return std::nullopt;
  const auto json =
      parseJson(ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  if (!json || !json->is_object()) return std::nullopt;
  const auto online = json->find("online");
  // The type check comes before get<bool>(), so {"online":1} or {"online":"true"} counts as no
  // answer instead of being converted.
  if (online == json->end() || !online->is_boolean()) return std::nullopt;
  return online->get<bool>();
}

void RelayPresence::ask(const std::string& relayUrl, std::shared_ptr<SerialQueue> queue,
                        Executor& main, std::function<void(bool online)> answer, Options options) {
  const auto url = presenceUrl(relayUrl);
  if (!url) return;
  // presenceUrl() has already parsed this same text successfully, so the optional holds a value
  // when it is dereferenced below.
  auto address = parseHttp(*url);
  std::shared_ptr<ssl::context> tls;
  if (address->secure) {
    std::optional<NetworkError> failure;
    tls = makeClientTlsContext(options.extraTrustAnchorPem, failure);
    if (!tls) return;
  }
  queue->async([queue, &main, address = std::move(*address), tls = std::move(tls),
                key = std::move(options.accessKey), answer = std::move(answer),
                timeout = options.timeout]() mutable {
    auto query = std::make_shared<Query>(queue, main, std::move(address), std::move(tls),
                                         std::move(key), std::move(answer));
    // Once started, the query is owned by its pending handlers; the local pointer may go.
    query->start(timeout);
  });
}

}  // namespace tessaranth
