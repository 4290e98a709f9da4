/*
 * Carries one operation out and back: the message text is encrypted for the body and signed for
 * the query, posted, and the outcome is turned into a Reply. Both forms are made from the same
 * text and key, so a change to either input must reach both.
 */
#include "pipeline/sequence.h"

#include "diag/log.h"
#include "pipeline/crypto.h"
#include "pipeline/http.h"

namespace corvane {

std::string BuildEnvelope(std::string_view api, std::string_view token,
                          std::string_view encrypted) {
  std::string envelope;
  envelope.append(R"({"api":")").append(api);
  envelope.append(R"(","accessToken":")").append(token);
  envelope.append(R"(","encryptMsg":")").append(encrypted);
  envelope.append(R"("})");
  return envelope;
}

namespace {

// Joins without percent-encoding, so parameters must arrive ready for a URL: "a=1" and "b=2" give
// "?a=1&b=2", an empty list gives "".
std::string QueryText(const std::vector<std::string>& parameters) {
  std::string query;
  char separator = '?';
  for (const std::string& parameter : parameters) {
    query += separator;
    query += parameter;
    separator = '&';
  }
  return query;
}

}  // namespace

Reply RunExchange(const Exchange& exchange, std::string_view message_text) {
  // Only encryption takes the key converted by Utf8ToAnsi; SignRequest gets it unconverted.
  const std::string encrypted = EncryptText(message_text, port::Utf8ToAnsi(exchange.key));
  const std::vector<std::string> query =
      SignRequest(exchange.app_id, exchange.token, exchange.key, message_text);
  const std::string body = BuildEnvelope(exchange.api, exchange.token, encrypted);
  static const TransportSettings kDefaults;
  // The log sees the message, never the envelope or the query, which carry the credentials.
  TraceSent(exchange.api, exchange.url, message_text, exchange.app_id, exchange.token,
            exchange.key);
  PostResult posted = PostRequest(exchange.url, body, QueryText(query),
                                  exchange.transport ? *exchange.transport : kDefaults);
  Reply reply = posted.body ? Reply::Decode(std::move(*posted.body))
                            : Reply::ConnectionFailure(std::move(posted.failure));
  // Moving the text out of *posted.body leaves posted.body itself set, so it still tells whether a
  // body came.
  TraceReply(exchange.api, posted.body ? &reply.whole_text() : nullptr, reply.kind(), reply.code());
  return reply;
}

}  // namespace corvane
