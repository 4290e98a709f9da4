// The 33 operations the service answers, one table row each: name, key, where it is
// posted, the message keys it must carry, and the handler that answers it.
#ifndef CORVANE_SANDBOX_OPERATIONS_H
#define CORVANE_SANDBOX_OPERATIONS_H

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"
#include "wire.h"

namespace sandbox {

// Which key encrypts and signs the request, and which token it carries.
enum class KeyRole { kAppId, kApiKey };
// Where the library posts it: the entry URL /OpenApi.ashx or the pay or member gateway.
enum class Gate { kEntry, kPay, kMember };
// How the message text is shaped: the message writer's flat form, or a hand-built text.
enum class Shape { kFlat, kConsumeUpload, kLandingToken };

struct Call {
  State& state;
  const Json& message;
  std::string origin;  // "scheme://host:port" the client reached us at, for the gateway URLs
  std::chrono::steady_clock::time_point now{};   // the service's clock as the request came
  std::string Text(std::string_view key) const;  // a string member of the message
};

using Handler = Json (*)(Call&);

struct Operation {
  std::string_view name;
  KeyRole key;
  Gate gate;
  Shape shape;
  std::vector<std::string_view> fields;  // the keys after "accessToken", before "encryptMsg"
  Handler handler;
};

const std::vector<Operation>& Operations();
const Operation* FindOperation(std::string_view name);

// The message keys in order, as the library writes them for this operation.
std::vector<std::string_view> MessageKeys(const Operation& operation);
// The library writes a flat field whose text is exactly "null" as the JSON literal null;
// this reads each such value but "encryptMsg" back as that text, so the checks and the
// handlers see what the till passed.
void ReadNullsAsText(const Operation& operation, Json& message);
// Throws a Refusal unless the message has exactly the shape the library writes.
void CheckMessageShape(const Operation& operation, const Json& message);

Json Success();
Json Failure(std::string status, std::string message);

}  // namespace sandbox

#endif  // CORVANE_SANDBOX_OPERATIONS_H
