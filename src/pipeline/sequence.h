// The standard operation sequence, written once: a message text goes out encrypted and
// signed inside the envelope, and comes back as a decoded reply. Every client operation
// is a set of these settings plus what it does with the reply.
#ifndef CORVANE_PIPELINE_SEQUENCE_H
#define CORVANE_PIPELINE_SEQUENCE_H

#include <string>
#include <string_view>

#include "pipeline/reply.h"
#include "pipeline/transport.h"

namespace corvane {

struct Exchange {
  std::string_view api;                          // operation name, sent in the envelope
  std::string_view app_id;                       // first signing input
  std::string_view token;                        // envelope "accessToken" and second signing input
  std::string_view key;                          // encryption and signing key
  std::string_view url;                          // apiURL or serviceApiGate
  const TransportSettings* transport = nullptr;  // null: the build's defaults
};

// {"api":..,"accessToken":..,"encryptMsg":..}: values go in unchanged.
std::string BuildEnvelope(std::string_view api, std::string_view token, std::string_view encrypted);

// Encrypt, sign, envelope, post, decode. Never fails: a failed exchange comes back as
// the connection-failure reply, an unreadable one as a reply without status; each says
// why in its kind, code and detail.
Reply RunExchange(const Exchange& exchange, std::string_view message_text);

}  // namespace corvane

#endif
